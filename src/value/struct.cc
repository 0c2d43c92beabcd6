// Struct: a named record of fields in definition order, and the shared layouts of structs.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

struct LayoutAccess {
  static StructLayout* New(std::string_view type) {
    auto* l = new StructLayout;
    l->type_ = std::string(type);
    return l;
  }
  static void AddName(StructLayout& l, std::string_view name) { l.names_.emplace_back(name); }
  static void SetId(StructLayout& l, uint32_t id) { l.id_ = id; }
  static void Publish(const StructLayout& l) {
    StructLayout::numbered_[l.id_].store(&l, std::memory_order_release);
  }
  static void SetStrings(StructLayout& l, const String& type, const Value* names, size_t count) {
    l.typeString_ = Ref<String>(const_cast<String*>(&type));
    l.nameStrings_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const auto* s = names[2 * i].as<String>();
      s->retain();  // held as long as the layout: numbered layouts are never freed
      l.nameStrings_.push_back(s);
    }
  }
};

constinit std::atomic<const StructLayout*> StructLayout::numbered_[kMaxLayouts + 1]{};

namespace {

// The numbered layouts: by number for the engines' site caches, by type name for interning.
struct LayoutTable {
  std::mutex mu;
  uint32_t count = 0;
  std::unordered_map<std::string, std::vector<const StructLayout*>> byType;
};

// Never destroyed: task threads may still look layouts up while the process exits.
LayoutTable& Layouts() {
  static LayoutTable* table = new LayoutTable;
  return *table;
}

// The interned layout of `type` whose names name(0) .. name(count - 1) are, or a new one
// (numbered while there is room; `remember` then records the literal's strings in it).
template <class NameAt, class Remember>
Ref<StructLayout> Intern(std::string_view type, size_t count, NameAt name, Remember remember) {
  LayoutTable& table = Layouts();
  std::lock_guard lock(table.mu);
  auto known = table.byType.find(std::string(type));
  if (known != table.byType.end()) {
    for (const StructLayout* l : known->second) {
      if (l->FieldCount() != count) continue;
      size_t i = 0;
      while (i < count && internal::SameFieldName(l->FieldName(i), name(i))) ++i;
      if (i == count) return Ref<StructLayout>(const_cast<StructLayout*>(l));
    }
  }
  StructLayout* l = LayoutAccess::New(type);
  for (size_t i = 0; i < count; ++i) LayoutAccess::AddName(*l, name(i));
  if (table.count >= StructLayout::kMaxLayouts) return Ref<StructLayout>(l);
  LayoutAccess::SetId(*l, ++table.count);
  remember(*l);
  l->retain();  // the table's reference: numbered layouts live as long as the process
  table.byType[std::string(type)].push_back(l);
  LayoutAccess::Publish(*l);
  return Ref<StructLayout>(l);
}

}  // namespace

Ref<StructLayout> StructLayout::Of(std::string_view type, std::span<const std::string_view> names) {
  return Intern(
      type, names.size(), [&](size_t i) { return names[i]; }, [](StructLayout&) {});
}

Ref<StructLayout> StructLayout::OfLiteral(const String& type, const Value* names, size_t count) {
  return Intern(
      type.view(), count, [&](size_t i) { return names[2 * i].as<String>()->view(); },
      [&](StructLayout& l) { LayoutAccess::SetStrings(l, type, names, count); });
}

int64_t StructLayout::IndexOf(std::string_view name) const noexcept {
  for (size_t i = 0; i < names_.size(); ++i)
    if (internal::SameFieldName(names_[i], name)) return static_cast<int64_t>(i);
  return -1;
}

Ref<StructLayout> StructLayout::With(std::string_view name) const {
  if (id_ == 0) {
    // Past the limit. The wider layout keeps this one alive: a thread that read a struct's
    // layout just before the struct moved on may still be using it.
    Ref<StructLayout> wider(LayoutAccess::New(type_));
    wider->names_ = names_;
    wider->names_.emplace_back(name);
    wider->parent_ = Ref<StructLayout>(const_cast<StructLayout*>(this));
    return wider;
  }
  return Intern(
      type_, names_.size() + 1,
      [&](size_t i) { return i < names_.size() ? std::string_view(names_[i]) : name; },
      [](StructLayout&) {});
}

// Inline: MakeLiteral, the one maker, runs for every struct literal.
inline Struct::Struct(const StructLayout& layout, Value* values, uint32_t capacity) noexcept
    : Traced(kKind),
      layout_(&layout),
      values_(values),
      layoutId_(layout.Id()),
      count_(capacity),
      capacity_(capacity) {
  // A numbered layout is held by the table; any other by its structs.
  if (layoutId_ == 0) layout.retain();
}

Ref<Struct> Struct::MakeLiteral(const StructLayout& layout, Value* pairs) {
  size_t n = layout.FieldCount();
  void* memory = AllocSmall(sizeof(Struct) + n * sizeof(Value));
  auto* values = reinterpret_cast<Value*>(static_cast<Struct*>(memory) + 1);
  if (pairs) {
    for (size_t i = 0; i < n; ++i) ::new (values + i) Value(std::move(pairs[2 * i + 1]));
  } else {
    for (size_t i = 0; i < n; ++i) ::new (values + i) Value();
  }
  auto* s = ::new (memory) Struct(layout, values, static_cast<uint32_t>(n));
  s->Track();
  return Ref<Struct>(s);
}

Ref<Struct> Struct::Make(Ref<StructLayout> layout) { return MakeLiteral(*layout, nullptr); }

Ref<Struct> Struct::Make(std::string_view typeName, std::vector<StructField> fields) {
  std::vector<std::string_view> names;
  std::vector<Value*> values;
  for (StructField& f : fields) {
    bool seen = false;
    for (std::string_view n : names) seen = seen || n == f.name;
    if (seen) continue;
    names.push_back(f.name);
    values.push_back(&f.value);
  }
  Ref<Struct> s = Make(StructLayout::Of(typeName, names));
  for (size_t i = 0; i < values.size(); ++i) s->values_[i] = std::move(*values[i]);
  return s;
}

// Inline: every struct dies through the destroying delete below, its one direct caller. The
// values and their count are read once: a release may run arbitrary destructors, which the
// compiler cannot tell from a change to this struct.
inline Struct::~Struct() {
  Value* values = values_;
  for (uint32_t i = 0, n = count_; i < n; ++i) values[i].~Value();
  if (values != inlineValues()) ::operator delete(values);
  if (layoutId_ == 0) layout().release();
}

void Struct::operator delete(Struct* s, std::destroying_delete_t) noexcept {
  size_t bytes = sizeof(Struct) + s->capacity_ * sizeof(Value);
  bool first = s->values_ == s->inlineValues();
  s->~Struct();
  if (first) {
    FreeSmall(s, bytes);
  } else {
    ::operator delete(s);
  }
}

int64_t Struct::fieldIndexSlow(const String* nameObj) const noexcept {
  int64_t i = layout().IndexOf(nameObj->view());
  if (i >= 0 && i < internal::kFieldHintLimit) {
    internal::tFieldHints[(reinterpret_cast<uintptr_t>(nameObj) >> 4) & (internal::kFieldHints - 1)] =
        static_cast<uint16_t>(i + 1);
  }
  return i;
}

Value* Struct::Field(std::string_view name) noexcept {
  int64_t i = layout().IndexOf(name);
  return i < 0 ? nullptr : &values_[i];
}

const Value* Struct::Field(std::string_view name) const noexcept {
  return const_cast<Struct*>(this)->Field(name);
}

void Struct::SetField(std::string_view name, Value value) {
  if (Value* v = Field(name)) {
    *v = std::move(value);
    return;
  }
  Ref<StructLayout> wider = layout().With(name);
  if (count_ == capacity_) {
    uint32_t capacity = capacity_ < 2 ? 4 : 2 * capacity_;
    auto* moved = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
    for (uint32_t i = 0; i < count_; ++i) {
      ::new (moved + i) Value(std::move(values_[i]));
      values_[i].~Value();
    }
    if (values_ != inlineValues()) ::operator delete(values_);
    values_ = moved;
    capacity_ = capacity;
  }
  ::new (values_ + count_) Value(std::move(value));
  ++count_;
  // The old layout stays alive for a thread that has just read it: a numbered one for ever,
  // one made past the limit through the wider one, which holds it.
  if (layoutId_ == 0) layout().release();
  layout_.store(wider.get(), std::memory_order_release);
  layoutId_ = wider->Id();
  if (layoutId_ == 0) wider.leak();
}

std::vector<StructField> Struct::FieldsCopy() const {
  std::vector<StructField> out;
  out.reserve(count_);
  for (uint32_t i = 0; i < count_; ++i) out.push_back(StructField{FieldName(i), values_[i]});
  return out;
}

void Struct::InspectTo(std::string& out) const {
  InspectGuard guard(this);
  if (guard.cyclic()) {
    // Reached again while its own fields print: this thread holds its lock already.
    out += TypeName();
    out += "{...}";
    return;
  }
  // A task may change the contents meanwhile, and a new field gives the struct a new layout
  // (field names), so they are read under the lock.
  ReadAccess access(*this);
  out += TypeName();
  out += '{';
  for (uint32_t i = 0; i < count_; ++i) {
    if (i) out += ", ";
    out += FieldName(i);
    out += ": ";
    values_[i].InspectTo(out);
  }
  out += '}';
}

void Struct::VisitRefs(RefVisitor& visit) const {
  for (uint32_t i = 0; i < count_; ++i) visit(values_[i]);
}

void Struct::ClearRefs() {
  // The values are dropped after the struct no longer holds them.
  std::vector<Value> doomed;
  doomed.reserve(count_);
  for (uint32_t i = 0; i < count_; ++i) doomed.push_back(std::move(values_[i]));
}

}  // namespace morvith::value
