// Struct: a named record of fields in definition order.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

int64_t Struct::fieldIndexSlow(const String* nameObj) const noexcept {
  std::string_view name = nameObj->view();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (internal::SameFieldName(fields_[i].name, name)) {
      internal::FieldHint& hint = internal::tFieldHints[(reinterpret_cast<uintptr_t>(nameObj) >> 4) &
                                                        (internal::kFieldHints - 1)];
      hint.name = nameObj;
      hint.index = static_cast<uint32_t>(i);
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

Value* Struct::Field(std::string_view name) noexcept {
  for (StructField& f : fields_)
    if (f.name == name) return &f.value;
  return nullptr;
}

const Value* Struct::Field(std::string_view name) const noexcept {
  return const_cast<Struct*>(this)->Field(name);
}

void Struct::SetField(std::string_view name, Value value) {
  if (Value* v = Field(name)) {
    *v = std::move(value);
    return;
  }
  fields_.push_back(StructField{std::string(name), std::move(value)});
  layout_ = 0;
}

namespace {

// A layout: a type name and its field names in order. Layouts are numbered from 1 in the order
// they are first seen and kept for the life of the process (engines remember their numbers).
struct Layout {
  std::string type;
  std::vector<std::string> names;
};

struct LayoutTable {
  std::mutex mu;
  std::vector<std::unique_ptr<Layout>> layouts;  // number - 1
  std::unordered_map<std::string, std::vector<uint32_t>> byType;
};

// Never destroyed: task threads may still look layouts up while the process exits.
LayoutTable& Layouts() {
  static LayoutTable* table = new LayoutTable;
  return *table;
}

bool SameLayout(const Layout& l, const std::string& type, const std::vector<StructField>& fields) {
  if (l.names.size() != fields.size() || l.type != type) return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (!internal::SameFieldName(l.names[i], fields[i].name)) return false;
  return true;
}

// The layout this thread found last for type names of one length: structs are mostly built
// and read a type at a time, and this spares the shared table's lock.
struct RecentLayout {
  const Layout* layout = nullptr;
  uint32_t number = 0;
};
thread_local constinit RecentLayout tRecentLayouts[8]{};

}  // namespace

uint32_t Struct::EnsureLayout() {
  if (layout_ != 0) return layout_;
  RecentLayout& recent = tRecentLayouts[typeName_.size() & 7];
  if (recent.layout && SameLayout(*recent.layout, typeName_, fields_)) {
    return layout_ = recent.number;
  }
  LayoutTable& table = Layouts();
  std::lock_guard lock(table.mu);
  auto known = table.byType.find(typeName_);
  if (known != table.byType.end()) {
    for (uint32_t number : known->second) {
      const Layout& l = *table.layouts[number - 1];
      if (SameLayout(l, typeName_, fields_)) {
        recent = RecentLayout{&l, number};
        return layout_ = number;
      }
    }
  }
  if (table.layouts.size() >= kMaxLayouts) return 0;
  auto l = std::make_unique<Layout>();
  l->type = typeName_;
  l->names.reserve(fields_.size());
  for (const StructField& f : fields_) l->names.push_back(f.name);
  table.layouts.push_back(std::move(l));
  auto number = static_cast<uint32_t>(table.layouts.size());
  table.byType[typeName_].push_back(number);
  recent = RecentLayout{table.layouts.back().get(), number};
  return layout_ = number;
}

void Struct::InspectTo(std::string& out) const {
  out += typeName_;
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "{...}";
    return;
  }
  ReadAccess access(*this);  // a task may change the contents meanwhile
  out += '{';
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ", ";
    out += fields_[i].name;
    out += ": ";
    fields_[i].value.InspectTo(out);
  }
  out += '}';
}

void Struct::VisitRefs(RefVisitor& visit) const {
  for (const StructField& f : fields_) visit(f.value);
}

void Struct::ClearRefs() {
  std::vector<StructField> doomed = std::move(fields_);
  fields_.clear();
  layout_ = 0;
}

}  // namespace morvith::value
