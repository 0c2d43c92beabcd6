// Instructions that build, take apart, index and slice composite values, and the registry of
// declared struct types in the global name space.
#include <fmt/core.h>

#include "base/utf8.h"
#include "value/concurrency.h"
#include "value/operators.h"
#include "value/short_strings.h"
#include "vm/virtual_machine.h"

namespace morvith::vm {

using value::HostTypeName;
using value::Value;

namespace {

constexpr const char* kUnderflow = "stack underflow: cannot pop from empty stack";

}  // namespace

// The lowest stack slot the running frame may pop (inline twin of operandFloor()).
#define OperandFloor() \
  (fp_ < 0 ? stack_ : frames_[fp_].base + frames_[fp_].slots)

namespace {

bool IsIntegerTypeName(std::string_view t) {
  for (std::string_view n : {"int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16",
                             "uint32", "uint64", "uintptr"}) {
    if (t == n) return true;
  }
  return false;
}

// The zero value of a built-in type name, or null for any other name.
Value BuiltinZero(std::string_view t, bool& known) {
  known = true;
  if (IsIntegerTypeName(t)) return Value::Integer(0);
  if (t == "float32" || t == "float64") return Value::Float(0);
  if (t == "string") return value::MakeString("");
  if (t == "bool") return Value::Boolean(false);
  known = false;
  return Value();
}

}  // namespace

// BUILD_ARRAY, DEFER and CURRENT_CLOSURE, which the run loop leaves to op_slow (out of line: the
// loop's own handlers for them took room it needs for its hot paths).
bool VirtualMachine::execBuildArray(int n) {
  if (n < 0 || sp_ - frames_[fp_].floor < n) {
    return fail(std::string("failed to pop array element: ") + kUnderflow);
  }
  // Straight into the array's own block: one allocation for the elements, not two.
  value::ElementVector elements;
  elements.reserve(n);
  for (Value* p = sp_ - n; p < sp_; ++p) elements.push_back(std::move(*p));
  sp_ -= n;
  *sp_++ = Value(value::MakeRef<value::Array>(std::move(elements)));
  return true;
}

bool VirtualMachine::execDefer(int n) {
  CallFrame& frame = frames_[fp_];
  if (sp_ <= frame.floor) return fail(std::string("failed to pop defer function: ") + kUnderflow);
  if (n < 0 || sp_ - frame.floor - 1 < n) {
    return fail(std::string("failed to pop defer argument: ") + kUnderflow);
  }
  DeferredCall call;
  call.function = std::move(*--sp_);
  call.args.resize(n);
  for (int i = n - 1; i >= 0; --i) call.args[i] = std::move(*--sp_);
  frame.extras = true;
  frame.entered = nullptr;  // entered again, the record is written afresh and emptied
  frame.defers.push_back(std::move(call));
  return true;
}

bool VirtualMachine::execCurrentClosure() {
  CallFrame& frame = frames_[fp_];
  if (!frame.hasClosure) return fail("OpCurrentClosure: current frame has no closure");
  if (sp_ >= stackLimit_) {
    return fail(fmt::format("stack overflow: maximum stack size exceeded (limit: {})",
                            kMaxStackSize));
  }
  if (frame.closure) {
    *sp_++ = Value(frame.closure);
  } else {
    auto* fn = const_cast<bytecode::CompiledFunction*>(frame.fn);
    *sp_++ = Value(
        value::MakeRef<Closure>(value::Ref<bytecode::CompiledFunction>(fn), FreeValues()));
  }
  return true;
}

bool VirtualMachine::execBuildMap(int n) {
  if (n < 0) return fail(std::string("failed to pop map value: ") + kUnderflow);
  int64_t avail = sp_ - operandFloor();
  if (avail < 2 * int64_t{n}) {
    // Pairs are taken from the top: value first, then key.
    return fail(
        std::string(avail % 2 == 0 ? "failed to pop map value: " : "failed to pop map key: ") +
        kUnderflow);
  }
  Value* first = sp_ - 2 * int64_t{n};
  for (Value* p = sp_ - 2; p >= first; p -= 2) {
    if (!value::Hashable(*p)) {
      std::string msg = "map key must be hashable, got " + HostTypeName(*p);
      truncateStack(first);
      return fail(std::move(msg));
    }
  }
  auto map = value::MakeRef<value::Map>();
  // The deeper of two pairs with one key wins, key object and value alike.
  map->StorePairs(first, static_cast<size_t>(n), false);
  truncateStack(first);
  *sp_++ = Value(std::move(map));
  return true;
}

bool VirtualMachine::execBuildStruct(const bytecode::Instruction& site) {
  // The layout this site built last, when the literal names the same type and fields again.
  if (const value::StructLayout* known = value::StructLayout::Numbered(site.CacheLayout)) {
    size_t n = known->FieldCount();
    if (static_cast<size_t>(site.Operand) == n &&
        static_cast<size_t>(sp_ - operandFloor()) > 2 * n) [[likely]] {
      Value* first = sp_ - 2 * n - 1;
      if (known->Matches(*first, first + 1)) [[likely]] {
        value::Ref<value::Struct> s = value::Struct::MakeLiteral(*known, first + 1);
        // Left: the type name at first and the field names after it, strings (Matches saw
        // them), with the values between them moved out.
        if (!value::ConcurrentUse()) [[likely]] {
          value::Object* type = first->asObject();
          for (Value *p = first + 1, *end = sp_; p < end; p += 2) {
            value::Object* name = p->asObject();
            ::new (p) Value();
            name->releaseUnshared();
          }
          type->releaseUnshared();
        } else {
          for (Value* p = first; p < sp_; ++p) p->reset();
        }
        ::new (first) Value(std::move(s));
        sp_ = first + 1;
        return true;
      }
    }
  }
  return [&]() __attribute__((noinline)) { return buildStruct(site); }();
}

bool VirtualMachine::buildStruct(const bytecode::Instruction& site) {
  int n = site.Operand;
  int64_t avail = sp_ - operandFloor();
  int64_t pairs = 2 * int64_t{n};
  if (n < 0) return fail(std::string("failed to pop struct field value: ") + kUnderflow);
  // Check in pop order: from the top pair down, value then name; the type name last.
  for (int64_t k = 0; k < pairs; ++k) {
    if (k >= avail) {
      return fail(std::string(k % 2 == 0 ? "failed to pop struct field value: "
                                         : "failed to pop struct field name: ") +
                  kUnderflow);
    }
    const Value& v = sp_[-1 - k];
    if (k % 2 == 1 && !v.isString()) {
      std::string msg = "struct field name must be string, got " + HostTypeName(v);
      truncateStack(sp_ - (k + 1));
      return fail(std::move(msg));
    }
  }
  if (avail < pairs + 1) return fail(std::string("failed to pop struct type name: ") + kUnderflow);
  Value* first = sp_ - pairs - 1;
  if (!first->isString()) {
    std::string msg = "struct type name must be string, got " + HostTypeName(*first);
    truncateStack(first);
    return fail(std::move(msg));
  }
  // The deeper of two pairs naming one field wins: later ones are moved down over the
  // repeated pairs, so that the pairs left name distinct fields in order.
  Value* kept = first + 1;
  for (Value* p = first + 1; p < sp_; p += 2) {
    std::string_view name = p[0].as<value::String>()->view();
    bool seen = false;
    for (Value* q = first + 1; q < kept && !seen; q += 2)
      seen = q[0].as<value::String>()->view() == name;
    if (seen) continue;
    if (kept != p) {
      kept[0] = std::move(p[0]);
      kept[1] = std::move(p[1]);
    }
    kept += 2;
  }
  size_t count = static_cast<size_t>(kept - first - 1) / 2;
  value::Ref<value::StructLayout> layout =
      value::StructLayout::OfLiteral(*first->as<value::String>(), first + 1, count);
  // Site caches change only while one thread runs: run forms are shared by every task.
  if (!value::ConcurrentUse() && count == static_cast<size_t>(n) && layout->Id() <= UINT16_MAX) {
    const_cast<bytecode::Instruction&>(site).CacheLayout = static_cast<uint16_t>(layout->Id());
  }
  value::Ref<value::Struct> s = value::Struct::MakeLiteral(*layout, first + 1);
  truncateStack(first);
  *sp_++ = Value(std::move(s));
  return true;
}

bool VirtualMachine::execUnpackTuple(int n) {
  if (!need(1, "failed to pop tuple for unpacking: ")) return false;
  Value v = popValue();
  const auto* t = v.as<value::Tuple>();
  if (!t) return fail(fmt::format("cannot unpack non-tuple type: {}", v.Type()));
  if (n < 0 || t->size() != static_cast<size_t>(n)) {
    return fail(fmt::format("tuple unpacking: expected {} elements, got {}", n, t->size()));
  }
  if (stackLimit_ - sp_ < n) {
    return fail(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  if (t->refCount() == 1) {
    // The popped tuple is its only holder and dies below: its elements move instead of copying,
    // and a pair is kept for the next call's results.
    for (Value& e : v.as<value::Tuple>()->Elements()) *sp_++ = std::move(e);
    value::Tuple::Recycle(v);
    return true;
  }
  for (const Value& e : t->Elements()) *sp_++ = e;
  return true;
}

bool VirtualMachine::execIndexGet() {
  // `m[k]` with a key a map can hold, while one thread runs: the entry (or null) replaces the map.
  if (!value::ConcurrentUse() && sp_ - OperandFloor() >= 2) {
    if (const auto* m = sp_[-2].as<value::Map>(); m && value::Hashable(sp_[-1])) {
      const Value* entry = m->Find(sp_[-1]);
      Value found = entry ? *entry : Value();
      sp_[-1].reset();
      sp_[-2] = std::move(found);  // drops the stack's reference to the map after the read
      --sp_;
      return true;
    }
  }
  if (!need(1, "failed to pop index: ")) return false;
  Value index = popValue();
  if (!need(1, "failed to pop collection: ")) return false;
  Value coll = popValue();
  if (const auto* m = coll.as<value::Map>()) {
    if (!value::Hashable(index)) {
      return fail("map key must be hashable, got " + HostTypeName(index));
    }
    Value found;
    {
      value::ReadAccess access(*m);
      if (const Value* entry = m->Find(index)) found = *entry;
    }
    *sp_++ = std::move(found);
    return true;
  }
  if (const auto* a = coll.as<value::Array>()) {
    if (!index.isInteger()) {
      return fail("array index must be integer, got " + HostTypeName(index));
    }
    int64_t i = index.asInteger();
    Value found;
    bool inside;
    {
      value::ReadAccess access(*a);
      inside = i >= 0 && i < a->Size();
      if (inside) found = a->Elements()[i];
    }
    if (!inside) return fail(fmt::format("array index out of bounds: {}", i));
    *sp_++ = std::move(found);
    return true;
  }
  return fail("cannot index type " + HostTypeName(coll));
}

bool VirtualMachine::execIndexSet() {
  // `m[k] = v` with a key a map can hold, while one thread runs.
  if (!value::ConcurrentUse() && sp_ - OperandFloor() >= 3) {
    if (auto* m = sp_[-3].as<value::Map>(); m && value::Hashable(sp_[-2])) {
      Value map = std::move(sp_[-3]);  // dropped last
      m->Store(sp_[-2], std::move(sp_[-1]));
      sp_[-2].reset();
      sp_ -= 3;
      return true;
    }
  }
  // `array[integer] = v` while one thread runs: store in place, drop the array's reference.
  if (!value::ConcurrentUse() && sp_ - OperandFloor() >= 3 && sp_[-2].isInteger()) {
    if (auto* a = sp_[-3].as<value::Array>()) {
      int64_t i = sp_[-2].asInteger();
      auto& elements = a->Elements();
      if (i >= 0 && static_cast<uint64_t>(i) < elements.size()) {
        Value old(std::move(elements[static_cast<size_t>(i)]));
        ::new (&elements[static_cast<size_t>(i)]) Value(std::move(sp_[-1]));
        ::new (sp_ - 2) Value();  // the index, an integer
        ::new (sp_ - 3) Value();  // the array; its reference is dropped below
        sp_ -= 3;
        a->release();
        return true;
      }
    }
  }
  // The same with the lock; the three operands leave the stack after it.
  if (sp_ - OperandFloor() >= 3 && sp_[-2].isInteger()) {
    if (auto* a = sp_[-3].as<value::Array>()) {
      int64_t i = sp_[-2].asInteger();
      bool inside;
      {
        value::WriteAccess access(*a);
        inside = i >= 0 && i < a->Size();
        if (inside) std::swap(a->Elements()[static_cast<size_t>(i)], sp_[-1]);
      }
      if (inside) {
        sp_[-1] = Value();  // the replaced element
        sp_[-3] = Value();
        sp_ -= 3;
        sp_[0] = Value();
        return true;
      }
    }
  }
  if (!need(1, "failed to pop value: ")) return false;
  Value v = popValue();
  if (!need(1, "failed to pop index: ")) return false;
  Value index = popValue();
  if (!need(1, "failed to pop collection: ")) return false;
  Value coll = popValue();
  if (auto* m = coll.as<value::Map>()) {
    bool stored;
    {
      value::WriteAccess access(*m);
      stored = m->Store(index, std::move(v));
    }
    if (!stored) return fail("map key must be hashable, got " + HostTypeName(index));
    return true;
  }
  if (auto* a = coll.as<value::Array>()) {
    if (!index.isInteger()) {
      return fail("array index must be integer, got " + HostTypeName(index));
    }
    int64_t i = index.asInteger();
    bool inside;
    {
      value::WriteAccess access(*a);
      inside = i >= 0 && i < a->Size();
      // The replaced value is released by `v` after the lock, never inside it.
      if (inside) std::swap(a->Elements()[i], v);
    }
    if (!inside) return fail(fmt::format("array index out of bounds: {}", i));
    return true;
  }
  return fail("cannot index type " + HostTypeName(coll));
}

bool VirtualMachine::sliceAsciiString(Value* top) {
  // Integer bounds inside an ASCII string while one thread runs. A scanner's `s[i:i + 1]` takes
  // the shared one-character string in place of the string, whose count drops without reaching
  // zero; this path calls nothing (no registers saved). A longer piece goes on in
  // sliceAsciiPiece, everything else in sliceAsciiRest (tail calls).
  const Value& sv = top[-3];
  const Value& start = top[-2];
  const Value& end = top[-1];
  if (sv.is(value::ObjectKind::kString) && start.isInteger() && end.isInteger() &&
      !value::ConcurrentUse()) {
    const auto* str = static_cast<const value::String*>(sv.asObject());
    uint64_t lo = static_cast<uint64_t>(start.asInteger());
    uint64_t hi = static_cast<uint64_t>(end.asInteger());
    if (lo < str->size() && str->knownAscii()) {
      if (hi == lo + 1) {
        if (str->refCount() != 1) {
          if (value::String* one = value::internal::gShortStrings[static_cast<unsigned char>(
                                                                   str->data()[lo])]
                                       .load(std::memory_order_acquire)) {
            one->retainUnshared();
            str->releaseUnsharedNotLast();
            new (&top[-3]) Value(value::Ref<value::String>::adopt(one));
            return true;
          }
        }
      } else if (hi > lo && hi <= str->size()) {
        return sliceAsciiPiece(top, lo, hi - lo);
      }
    }
  }
  return sliceAsciiRest(top);
}

bool VirtualMachine::sliceAsciiPiece(Value* top, size_t pos, size_t n) {
  value::String* piece = top[-3].as<value::String>()->NewAsciiPiece(pos, n);
  // The bounds are scalars: nothing of theirs to release.
  top[-3] = Value(value::Ref<value::String>::adopt(piece));
  return true;
}

bool VirtualMachine::sliceAsciiRest(Value* top) {
  const auto* str = top[-3].as<value::String>();
  const Value& start = top[-2];
  const Value& end = top[-1];
  if (!str || !(start.isInteger() || start.isNull()) || !(end.isInteger() || end.isNull()) ||
      !str->ascii()) {
    return false;
  }
  // Bounds clamped into [0, length], by value (std::clamp's references cost stack stores).
  int64_t length = static_cast<int64_t>(str->size());
  auto clamped = [length](int64_t i) { return i < 0 ? 0 : i > length ? length : i; };
  int64_t lo = start.isNull() ? 0 : clamped(start.asInteger());
  int64_t hi = end.isNull() ? length : clamped(end.asInteger());
  if (lo > hi) hi = lo;
  value::String* piece;
  if (hi - lo >= 2) {
    piece = str->NewAsciiPiece(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
  } else if (value::String* one =
                 hi > lo ? value::internal::gShortStrings[static_cast<unsigned char>(
                                                              str->data()[lo])]
                               .load(std::memory_order_acquire)
                         : nullptr) {
    // One character (a scanner's `s[i:i + 1]`): the shared string, once it is made.
    one->retain();
    piece = one;
  } else {
    piece = str->AsciiPiece(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)).leak();
  }
  // The bounds are scalars: nothing of theirs to release.
  top[-3] = Value(value::Ref<value::String>::adopt(piece));
  return true;
}

bool VirtualMachine::execSlice() {
  if (!need(1, "failed to pop end index: ")) return false;
  Value end = popValue();
  if (!need(1, "failed to pop start index: ")) return false;
  Value start = popValue();
  if (!need(1, "failed to pop sequence: ")) return false;
  Value seq = popValue();
  const auto* str = seq.as<value::String>();
  const auto* arr = seq.as<value::Array>();
  if (!str && !arr) return fail("slice operator not supported on type " + HostTypeName(seq));
  if (!start.isNull() && !start.isInteger()) {
    return fail("slice start index must be an integer, got " + HostTypeName(start));
  }
  if (!end.isNull() && !end.isInteger()) {
    return fail("slice end index must be an integer, got " + HostTypeName(end));
  }
  int64_t length = 0;
  bool ascii = true;
  if (str) {
    // Strings slice by characters; an ASCII string (known after one look) by bytes.
    ascii = str->ascii();
    length = ascii ? static_cast<int64_t>(str->size())
                   : static_cast<int64_t>(base::RuneCount(str->view()));
  }
  if (arr) {
    // Only the slice's range is copied, under the lock (a task may resize the array meanwhile).
    std::vector<Value> out;
    {
      value::ReadAccess access(*arr);
      const auto& elements = arr->Elements();
      length = static_cast<int64_t>(elements.size());
      int64_t lo = start.isNull() ? 0 : start.asInteger();
      int64_t hi = end.isNull() ? length : end.asInteger();
      lo = std::clamp<int64_t>(lo, 0, length);
      hi = std::clamp<int64_t>(hi, 0, length);
      if (lo > hi) hi = lo;
      out.assign(elements.begin() + lo, elements.begin() + hi);
    }
    *sp_++ = value::MakeArray(std::move(out));
    return true;
  }
  int64_t lo = start.isNull() ? 0 : start.asInteger();
  int64_t hi = end.isNull() ? length : end.asInteger();
  lo = std::clamp<int64_t>(lo, 0, length);
  hi = std::clamp<int64_t>(hi, 0, length);
  if (lo > hi) hi = lo;
  if (ascii) {
    *sp_++ = Value(str->AsciiPiece(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
    return true;
  }
  std::string out;
  std::string_view rest = str->view();
  for (int64_t i = 0; i < hi && !rest.empty(); ++i) {
    base::DecodedRune r = base::DecodeRune(rest);
    if (i >= lo) base::AppendRune(out, r.rune);
    rest.remove_prefix(r.size);
  }
  *sp_++ = value::MakeString(out);
  return true;
}

bool VirtualMachine::execFieldSet(const Value* constants, size_t count, int32_t index) {
  // An existing struct field while one thread runs, the common case. Everything else, and
  // every failure, takes the general path.
  if (index >= 0 && static_cast<size_t>(index) < count && !value::ConcurrentUse() &&
      sp_ - OperandFloor() >= 2) {
    const auto* name = constants[index].as<value::String>();
    auto* st = sp_[-2].as<value::Struct>();
    if (name && st) {
      int64_t i = st->FieldIndex(name);
      if (i >= 0) {
        Value& field = st->FieldValue(static_cast<size_t>(i));
        Value old(std::move(field));
        ::new (&field) Value(std::move(sp_[-1]));  // field and sp_[-1] are null after the moves
        ::new (sp_ - 2) Value();                   // drops the stack's reference to the struct
        sp_ -= 2;
        st->release();
        return true;
      }
    }
  }
  return [&]() __attribute__((noinline))->bool {
    if (index < 0 || static_cast<size_t>(index) >= count) {
      return fail(fmt::format("invalid field name index: {}", index));
    }
    const auto* name = constants[index].as<value::String>();
    if (!name) return fail("field name must be a string");
    if (sp_ - OperandFloor() >= 2) {
      if (auto* s = sp_[-2].as<value::Struct>()) {
        // The replaced value and the struct are released after the lock.
        Value old;
        {
          value::WriteAccess access(*s);
          int64_t i = s->FieldIndex(name);
          if (i >= 0) {
            Value& field = s->FieldValue(static_cast<size_t>(i));
            old = std::move(field);
            field = std::move(sp_[-1]);
          } else {
            s->SetField(name->view(), std::move(sp_[-1]));
          }
        }
        sp_[-2] = Value();
        sp_ -= 2;
        return true;
      }
    }
    if (!need(1, "failed to pop value for field assignment: ")) return false;
    Value v = popValue();
    if (!need(1, "failed to pop object for field assignment: ")) return false;
    Value obj = popValue();
    if (auto* s = obj.as<value::Struct>()) {
      value::WriteAccess access(*s);
      s->SetField(name->view(), std::move(v));
      return true;
    }
    return fail(fmt::format("field assignment not supported on type: {}", obj.Type()));
  }
  ();
}

Value VirtualMachine::zeroValue(std::string_view typeName) {
  bool known;
  return BuiltinZero(typeName, known);
}

bool VirtualMachine::execCreateZeroValue() {
  if (!need(1, "failed to pop type name for zero value: ")) return false;
  Value t = popValue();
  const auto* name = t.as<value::String>();
  if (!name) return fail("type name must be string, got " + HostTypeName(t));
  bool known;
  Value zero = BuiltinZero(name->view(), known);
  if (known) {
    *sp_++ = std::move(zero);
    return true;
  }
  const GlobalTable& table = *frameGlobals();
  bool defined;
  if (&table == globals_.get()) {
    defined = GetGlobal(name->view()).has_value();
  } else {
    GlobalSlot* type = table.Find(name->view());
    Value ignored;
    defined = type && table.Read(type, ignored);
  }
  if (!defined) {
    *sp_++ = Value();
    return true;
  }
  std::string prefix = std::string(name->view()) + ".";
  constexpr std::string_view kSuffix = ".__type__";
  std::vector<std::string> fields;
  std::vector<Value> zeros;
  table.ForEach([&](const std::string& g, const Value& v) {
    if (g.size() < prefix.size() + kSuffix.size() || !g.starts_with(prefix) ||
        !g.ends_with(kSuffix)) {
      return;
    }
    const auto* fieldType = v.as<value::String>();
    if (!fieldType) return;
    std::string field = g.substr(prefix.size(), g.size() - prefix.size() - kSuffix.size());
    fields.push_back(std::move(field));
    zeros.push_back(zeroValue(fieldType->view()));
  });
  std::vector<std::string_view> names(fields.begin(), fields.end());
  auto s = value::Struct::Make(value::StructLayout::Of(name->view(), names));
  for (size_t i = 0; i < zeros.size(); ++i) s->FieldValue(i) = std::move(zeros[i]);
  *sp_++ = Value(std::move(s));
  return true;
}

bool VirtualMachine::execRegisterStructType(int n) {
  if (n < 0) n = 0;
  std::vector<std::pair<std::string, std::string>> fields(n);
  for (int i = n - 1; i >= 0; --i) {
    if (!need(1, "failed to pop field type: ")) return false;
    Value type = popValue();
    if (!type.isString()) return fail("field type must be string, got " + HostTypeName(type));
    if (!need(1, "failed to pop field name: ")) return false;
    Value name = popValue();
    if (!name.isString()) return fail("field name must be string, got " + HostTypeName(name));
    fields[i] = {std::string(name.as<value::String>()->view()),
                 std::string(type.as<value::String>()->view())};
  }
  if (!need(1, "failed to pop type name: ")) return false;
  Value t = popValue();
  if (!t.isString()) return fail("type name must be string, got " + HostTypeName(t));
  std::string typeName(t.as<value::String>()->view());
  SetGlobal(typeName, Value(value::Struct::Make(typeName)));
  SetGlobal(typeName + ".__fieldTypes__", Value(value::MakeRef<value::Map>()));
  for (const auto& [field, type] : fields) {
    SetGlobal(typeName + "." + field + ".__type__", value::MakeString(type));
  }
  return true;
}

bool VirtualMachine::execIterKeys(int n) {
  if (!need(1, "")) return false;
  Value x = popValue();
  if (auto* a = x.as<value::Array>()) {
    if (n != 1 && n != 2) {
      return fail(fmt::format("array iteration supports 1 or 2 identifiers, got {}", n));
    }
    if (n == 1) {
      *sp_++ = std::move(x);
      return true;
    }
    int64_t size;
    {
      value::ReadAccess access(*a);
      size = a->Size();
    }
    std::vector<Value> idx;
    idx.reserve(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i) idx.push_back(Value::Integer(i));
    *sp_++ = value::MakeArray(std::move(idx));
    return true;
  }
  if (auto* m = x.as<value::Map>()) {
    if (n != 1 && n != 2) {
      return fail(fmt::format("map iteration supports 1 or 2 identifiers, got {}", n));
    }
    // The keys as the loop starts, with the map: ITER_KEY passes over those it no longer holds.
    Value keys;
    {
      value::ReadAccess access(*m);
      keys = Value(m->Keys());
    }
    *sp_++ = Value(value::Tuple::Make({std::move(keys), std::move(x)}));
    return true;
  }
  return fail(fmt::format("for..in loop requires an array or map, got {}", x.Type()));
}

bool VirtualMachine::execMatchSequence(int n, bool tuple) {
  if (!need(1, "")) return false;
  Value v = popValue();
  if (n < 0) n = 0;
  if (stackLimit_ - sp_ < n + 1) {
    return fail(
        fmt::format("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize));
  }
  std::span<const Value> elements;
  std::vector<Value> copy;
  bool match = false;
  if (tuple) {
    if (const auto* t = v.as<value::Tuple>()) {
      elements = t->Elements();
      match = true;
    }
  } else if (const auto* a = v.as<value::Array>()) {
    {
      value::ReadAccess access(*a);
      copy = a->Elements();
    }
    elements = copy;
    match = true;
  }
  match = match && elements.size() == static_cast<size_t>(n);
  for (int i = 0; i < n; ++i) *sp_++ = match ? elements[i] : Value();
  *sp_++ = Value::Boolean(match);
  return true;
}

}  // namespace morvith::vm
