// The callable values the machine adds to the value model: closures over shared cells and
// methods bound to their receiver.
#pragma once

#include <string>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "value/value.h"

namespace morvith::vm {

// The captured values of a closure: up to kInline of them inside the closure itself (most
// closures capture one or two variables), more in an array of their own.
class FreeValues {
 public:
  FreeValues() = default;
  explicit FreeValues(size_t capacity) {
    if (capacity > kInline) {
      data_ = static_cast<value::Value*>(value::AllocSmall(capacity * sizeof(value::Value)));
      room_ = static_cast<uint32_t>(capacity);
    }
  }
  FreeValues(FreeValues&& other) noexcept : size_(other.size_) {
    if (other.data_ != other.inlineData()) {
      data_ = other.data_;
      room_ = other.room_;
    } else {
      for (uint32_t i = 0; i < size_; ++i) {
        new (&data_[i]) value::Value(std::move(other.data_[i]));
        other.data_[i].~Value();
      }
    }
    other.data_ = other.inlineData();
    other.size_ = 0;
  }
  FreeValues(const FreeValues&) = delete;
  FreeValues& operator=(const FreeValues&) = delete;
  FreeValues& operator=(FreeValues&&) = delete;
  ~FreeValues() { clear(); }

  // Room for the value must have been asked for when the set was made.
  void push_back(value::Value v) { new (&data_[size_++]) value::Value(std::move(v)); }
  size_t size() const noexcept { return size_; }
  value::Value& operator[](size_t i) noexcept { return data_[i]; }
  const value::Value& operator[](size_t i) const noexcept { return data_[i]; }
  const value::Value* begin() const noexcept { return data_; }
  const value::Value* end() const noexcept { return data_ + size_; }

  // Drops every value. The set is empty before the first one is released, so releases that
  // reach this closure again see no values.
  void clear() noexcept {
    value::Value* data = data_;
    uint32_t n = size_;
    size_ = 0;
    data_ = inlineData();
    for (uint32_t i = 0; i < n; ++i) data[i].~Value();
    if (data != inlineData()) value::FreeSmall(data, room_ * sizeof(value::Value));
  }

 private:
  static constexpr size_t kInline = 2;
  value::Value* inlineData() noexcept { return reinterpret_cast<value::Value*>(inline_); }
  const value::Value* inlineData() const noexcept {
    return reinterpret_cast<const value::Value*>(inline_);
  }

  alignas(value::Value) unsigned char inline_[kInline * sizeof(value::Value)];
  value::Value* data_ = inlineData();
  uint32_t size_ = 0;
  uint32_t room_ = 0;  // the values data_ has room for, when they are not inline
};

class Closure final : public value::Traced<value::Object> {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kClosure;
  Closure(value::Ref<bytecode::CompiledFunction> fn, FreeValues free)
      : Traced(kKind), function(std::move(fn)), free(std::move(free)) {
    Track();
  }
  // With room for `capacity` captured values, which the maker then pushes.
  Closure(const bytecode::CompiledFunction* fn, size_t capacity)
      : Traced(kKind), function(Adopted(fn)), free(capacity) {
    Track();
  }
  static void* operator new(size_t bytes) { return value::AllocSmall(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { value::FreeSmall(p, bytes); }

  std::string_view Type() const override { return "CLOSURE"; }
  // "<closure name>"
  void InspectTo(std::string& out) const override;
  // A recursive local function is a ring: closure, cell, closure. The compiled code holds no
  // script values.
  void VisitRefs(value::RefVisitor& visit) const override {
    for (const value::Value& v : free) visit(v);
  }
  void ClearRefs() override { free.clear(); }

  value::Ref<bytecode::CompiledFunction> function;
  // One entry per captured variable, normally a Cell shared with the defining frame.
  FreeValues free;

 private:
  // A new reference to fn, counted here rather than in Ref's constructor, which is not inlined.
  static value::Ref<bytecode::CompiledFunction> Adopted(const bytecode::CompiledFunction* fn) {
    fn->retain();
    return value::Ref<bytecode::CompiledFunction>::adopt(
        const_cast<bytecode::CompiledFunction*>(fn));
  }
};

class BoundMethod final : public value::Traced<value::Object> {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kBoundMethod;
  BoundMethod(value::Value receiver, value::Value method)
      : Traced(kKind), Receiver(std::move(receiver)), Method(std::move(method)) {
    Track();
  }
  static void* operator new(size_t bytes) { return value::AllocSmall(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { value::FreeSmall(p, bytes); }

  std::string_view Type() const override { return "BOUND_METHOD"; }
  void InspectTo(std::string& out) const override { out += "<bound method>"; }
  void VisitRefs(value::RefVisitor& visit) const override {
    visit(Receiver);
    visit(Method);
  }
  void ClearRefs() override {
    Receiver.reset();
    Method.reset();
  }

  value::Value Receiver;
  value::Value Method;
};

// A local slot that was never written (and a captured variable's cell made from one). It never
// reaches a script: every read of a slot or cell checks for it, by its tag alone.
// Inline: every call fills its frame's slots past the arguments with it (the run loop's calls
// write the tag alone, over whatever inline bits the slot held).
inline value::Value EmptySlot() noexcept {
  // A tag byte no value uses, with a zero payload: copies and destruction treat it as inline.
  return value::Value(static_cast<value::Value::Tag>(0xEE), 0);
}
inline bool IsEmptySlot(const value::Value& v) noexcept {
  return static_cast<uint8_t>(v.tag()) == 0xEE;
}

// A struct's method read for a call whose arguments are still being computed (the run loop's
// kPendingRead): the method object, whose reference the value holds, under a tag byte no
// value uses. It sits in the callee's slot, where only that call (or dropping the stack, see
// VirtualMachine::truncateStack) looks at it.
inline constexpr uint8_t kPendingMethodTag = 0xED;
inline bool IsPendingMethod(const value::Value& v) noexcept {
  return static_cast<uint8_t>(v.tag()) == kPendingMethodTag;
}
// Marks the object in `slot` as a pending method; its reference stays with the slot.
inline void MarkPendingMethod(value::Value* slot) noexcept {
  int64_t bits = slot->asInteger();
  new (slot) value::Value(static_cast<value::Value::Tag>(kPendingMethodTag), bits);
}
// The pending method in `slot` as the object value it was, holding the same reference.
inline void UnmarkPendingMethod(value::Value* slot) noexcept {
  int64_t bits = slot->asInteger();
  new (slot) value::Value(value::Value::Tag::kObject, bits);
}

// A compiled function read for a call whose arguments are still being computed (the run
// loop's kFusedGlobalCall): the function's address under a tag byte no value uses, without a
// reference of its own. Only functions of a code unit are borrowed: the unit and its functions
// hold each other and so live until the process ends. It sits in the callee's slot, where only
// that call looks at it; anything else treats it as inline bits (dropping it releases nothing).
inline constexpr uint8_t kBorrowedFunctionTag = 0xEC;
inline bool IsBorrowedFunction(const value::Value& v) noexcept {
  return static_cast<uint8_t>(v.tag()) == kBorrowedFunctionTag;
}
inline void PutBorrowedFunction(value::Value* slot, const bytecode::CompiledFunction* fn) noexcept {
  new (slot) value::Value(static_cast<value::Value::Tag>(kBorrowedFunctionTag),
                          reinterpret_cast<intptr_t>(fn));
}
inline const bytecode::CompiledFunction* BorrowedFunction(const value::Value& v) noexcept {
  return reinterpret_cast<const bytecode::CompiledFunction*>(v.asInteger());
}
// The same for a closure held by the calling frame's own local slot (the run loop's
// kFusedLocalCall), which keeps it alive until the call returns.
inline constexpr uint8_t kBorrowedClosureTag = 0xEB;
inline bool IsBorrowedClosure(const value::Value& v) noexcept {
  return static_cast<uint8_t>(v.tag()) == kBorrowedClosureTag;
}
inline void PutBorrowedClosure(value::Value* slot, Closure* c) noexcept {
  new (slot) value::Value(static_cast<value::Value::Tag>(kBorrowedClosureTag),
                          reinterpret_cast<intptr_t>(c));
}
inline Closure* BorrowedClosure(const value::Value& v) noexcept {
  return reinterpret_cast<Closure*>(v.asInteger());
}

}  // namespace morvith::vm
