// The callable values the machine adds to the value model: closures over shared cells and
// methods bound to their receiver.
#pragma once

#include <string>
#include <vector>

#include "bytecode/bytecode_module.h"
#include "value/value.h"

namespace morvith::vm {

class Closure final : public value::Traced<value::Object> {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kClosure;
  Closure(value::Ref<bytecode::CompiledFunction> fn, std::vector<value::Value> free)
      : Traced(kKind), function(std::move(fn)), free(std::move(free)) {
    Track();
  }

  std::string_view Type() const override { return "CLOSURE"; }
  // "<closure name>"
  void InspectTo(std::string& out) const override;
  // A recursive local function is a ring: closure, cell, closure. The compiled code holds no
  // script values.
  void VisitRefs(value::RefVisitor& visit) const override {
    for (const value::Value& v : free) visit(v);
  }
  void ClearRefs() override { std::vector<value::Value>().swap(free); }

  value::Ref<bytecode::CompiledFunction> function;
  // One entry per captured variable, normally a Cell shared with the defining frame.
  std::vector<value::Value> free;
};

class BoundMethod final : public value::Traced<value::Object> {
 public:
  static constexpr value::ObjectKind kKind = value::ObjectKind::kBoundMethod;
  BoundMethod(value::Value receiver, value::Value method)
      : Traced(kKind), Receiver(std::move(receiver)), Method(std::move(method)) {
    Track();
  }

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
// reaches a script: every read of a slot or cell checks for it.
// Inline: every call fills its frame's slots past the arguments with it.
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
