// The dispatch loop. Instruction pointer, stack pointer and frame live in locals; they are written
// back to the machine only around calls out of the loop. Dispatch is by computed goto.
#include <cstring>
#include <type_traits>

#include <fmt/core.h>

#include "value/concurrency.h"
#include "value/operators.h"
#include "value/safepoint.h"
#include "vm/fused_code.h"
#include "vm/virtual_machine.h"

#if defined(__GNUC__) && !defined(MORVITH_VM_SWITCH_DISPATCH)
#define MORVITH_VM_COMPUTED_GOTO 1
#endif

#if defined(__GNUC__) && !defined(__clang__)
// Keep one indirect jump per handler (better branch prediction) instead of a shared dispatch block.
#pragma GCC optimize("no-gcse", "no-crossjumping")
#endif

namespace morvith::vm {

using bytecode::CompiledFunction;
using bytecode::Instruction;
using bytecode::Opcode;
using value::Value;

namespace {

constexpr const char* kUnderflow = "stack underflow: cannot pop from empty stack";

// What `and` and `or` take an operand for (value::IsTruthy), scalars inline.
[[gnu::always_inline]] inline bool FastTruthy(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kBoolean:
      return v.asBoolean();
    case Value::Tag::kInteger:
      return v.asInteger() != 0;
    case Value::Tag::kFloat:
      return v.asFloat() != 0;  // NaN is true
    case Value::Tag::kNull:
      return false;
    default:
      return value::IsTruthy(v);
  }
}

inline bool FastFalsy(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::kBoolean:
      return !v.asBoolean();
    case Value::Tag::kInteger:
      return v.asInteger() == 0;
    case Value::Tag::kNull:
      return true;
    default:
      return value::IsFalsy(v);
  }
}

// The run loop's failure messages, made out of line (and on the cold side): a message built
// inline in a handler would add its code and stack traffic to the loop's hot paths.
[[gnu::noinline, gnu::cold]] void SetError(std::string& error, const char* msg) { error = msg; }
[[gnu::noinline, gnu::cold]] void SetError(std::string& error, std::string&& msg) {
  error = std::move(msg);
}
[[gnu::noinline, gnu::cold]] void SetError(std::string& error, const char* prefix,
                                           const char* msg) {
  error = prefix;
  error += msg;
}
template <class... A>
[[gnu::noinline, gnu::cold]] void SetFormattedError(std::string& error, const char* format,
                                                    const A&... args) {
  error = fmt::vformat(format, fmt::make_format_args(args...));
}

// Field slots remembered at an access site (the FIELD_GET or FIELD_SET instruction of the run
// form): the struct layout last seen there (CacheLayout) and the slot of the site's field in it
// plus one (CacheSlot), or kNoField when structs of that layout lack the field (a method name).
// A site not yet written holds layout 0 and kNoField, which is what a struct past the layout
// limit (layout 0, never remembered) meets there: the fused forms take their cached slot after
// one comparison of layouts, and such a struct gets "no field known here" from it (they run
// unfused, or look the name up). Used, and written, only while one thread runs: run forms are
// shared by every task of the process.
constexpr uint8_t kNoField = 0;

__attribute__((noinline)) int64_t FieldSlotMiss(const Instruction& site, value::Struct* st,
                                                const value::String* name) {
  int64_t slot = st->FieldIndex(name);
  uint32_t layout = st->LayoutId();
  if (layout != 0 && layout <= UINT16_MAX && slot < UINT8_MAX) {
    auto& cache = const_cast<Instruction&>(site);
    cache.CacheLayout = static_cast<uint16_t>(layout);
    cache.CacheSlot = slot < 0 ? kNoField : static_cast<uint8_t>(slot + 1);
  }
  return slot;
}

// The bytes of code the frames above `base` up to `top` owe the instruction count: each one the
// run loop entered by a call owes its caller's saved ip less the start of its own code (see
// execute's lineBase).
template <typename Frame>
[[gnu::noinline]] intptr_t CallsOwed(const Frame* base, const Frame* top) {
  intptr_t owed = 0;
  for (const Frame* f = top; f > base; --f) {
    owed += reinterpret_cast<intptr_t>(f[-1].ip) - reinterpret_cast<intptr_t>(f->code);
  }
  return owed;
}

// The index in st of the field `name` that `site` reads or writes, or -1.
[[gnu::always_inline]] inline int64_t FieldSlot(const Instruction& site, value::Struct* st,
                                                 const value::String* name) {
  uint32_t layout = st->LayoutId();
  if (layout == site.CacheLayout && layout != 0) [[likely]] {
    return int64_t{site.CacheSlot} - 1;
  }
  return FieldSlotMiss(site, st, name);
}

// FieldSlotMiss for a fused instruction's site, whose operand names the field's constant in
// frame's pool: the name is read only here, off the hit's path.
template <typename Frame>
[[gnu::noinline]] int64_t FieldSlotMissAt(const Instruction& site, value::Struct* st,
                                          const Frame* frame) {
  return FieldSlotMiss(site, st,
                       static_cast<const value::String*>(frame->consts[site.Operand].asObject()));
}

// The slot plus one of the field a fused instruction's site reads or writes in st, or 0 (for
// the fused forms, which run their unfused instructions then): one comparison of layouts, and
// the cache entry itself, whose 0 is the only test; the field is FieldOfCode(st, code). A
// struct of layout 0 meets a site not yet written as a layout that lacks the field.
template <typename Frame>
[[gnu::always_inline]] inline size_t FieldCodeAt(const Instruction& site, value::Struct* st,
                                                 const Frame* frame) {
  if (st->LayoutId() == site.CacheLayout) [[likely]] return site.CacheSlot;
  return static_cast<size_t>(FieldSlotMissAt(site, st, frame) + 1);
}

// The field of st at a code of FieldCodeAt (not 0), addressed from the code itself.
[[gnu::always_inline]] inline Value& FieldOfCode(value::Struct* st, size_t code) {
  auto* values = reinterpret_cast<char*>(&st->FieldValue(0));
  return *reinterpret_cast<Value*>(values + code * sizeof(Value) - sizeof(Value));
}

// FieldSlot for a fused instruction's site, for callers that take -1 for a method name.
template <typename Frame>
[[gnu::always_inline]] inline int64_t FieldOrMethodSlotAt(const Instruction& site,
                                                          value::Struct* st, const Frame* frame) {
  uint32_t layout = st->LayoutId();
  if (layout == site.CacheLayout && layout != 0) [[likely]] return int64_t{site.CacheSlot} - 1;
  return FieldSlotMissAt(site, st, frame);
}

// For the CALL of n arguments at sp of a pending method read (fused_code.h's kPendingRead):
// true when the callee's slot holds the pending method, which then becomes the callee with
// `receiver` inserted beneath the arguments (the caller adds the one value to its sp). False
// for an ordinary call, and where the one slot more does not fit: the method is then bound to
// the receiver after all, so that CALL reports the overflow as it would.
[[gnu::noinline, maybe_unused]] bool TakePendingMethod(Value* sp, const Value* floor,
                                                       const Value* limit, int n,
                                                       const Value& receiver) {
  Value* callee = sp - n - 1;
  if (n < 0 || sp - floor <= n || !IsPendingMethod(*callee)) return false;
  UnmarkPendingMethod(callee);
  if (sp >= limit) [[unlikely]] {
    Value method = std::move(*callee);
    new (callee) Value(value::MakeRef<BoundMethod>(receiver, std::move(method)));
    return false;
  }
  for (Value* p = sp; p > callee + 1; --p) new (p) Value(std::move(p[-1]));
  new (callee + 1) Value(receiver);
  return true;
}

// Moves `source` (left null) into a container's `slot`, then drops the stack's reference to the
// container and the value the slot held, in that order. Run-loop handlers call it instead of
// keeping a Value local, which a computed goto would leave undestroyed.
[[gnu::always_inline]] inline void ReplaceInPlace(Value& slot, Value& source,
                                                   value::Object* container) {
  value::Object* old = slot.isObject() ? slot.asObject() : nullptr;
  new (&slot) Value(std::move(source));
  container->release();
  if (old) old->release();
}

// The four ordering opcodes on two numbers of one kind (false with a NaN, as BinaryOp gives).
template <class T>
[[gnu::always_inline]] inline bool Ordered(Opcode op, T a, T b) {
  switch (op) {
    case Opcode::kLt:
      return a < b;
    case Opcode::kGt:
      return a > b;
    case Opcode::kLte:
      return a <= b;
    default:
      return a >= b;
  }
}

// Any of the six comparison opcodes on two numbers of one kind.
template <class T>
[[gnu::always_inline]] inline bool CompareNumbers(Opcode op, T a, T b) {
  switch (op) {
    case Opcode::kEq:
      return a == b;
    case Opcode::kNeq:
      return a != b;
    default:
      return Ordered(op, a, b);
  }
}

// ADD, SUB or MUL of two integers in an index, wrapped as the instructions wrap them.
[[gnu::always_inline]] inline int64_t IndexArith(Opcode op, int64_t a, int64_t b) {
  return op == Opcode::kAdd   ? value::WrapAdd(a, b)
         : op == Opcode::kSub ? value::WrapSub(a, b)
                              : value::WrapMul(a, b);
}

// Two integers compared by the comparison's answers for each order of them (CompareMask in
// fused_code.h): no branch on the operator.
[[gnu::always_inline]] inline bool MaskCompare(uint8_t mask, int64_t a, int64_t b) {
  return (mask >> ((a > b) * 2 + (a == b))) & 1;
}

// The operator of a fused instruction on two numbers (two integers; floats, or a float and an
// integer, for + - * / as BinaryOp computes them); false for every other case (other types, a
// failing operation), which the unfused instructions then handle. Always inlined (as is
// FusedCompare): a call costs more than the operation.
template <Opcode OP>
[[gnu::always_inline]] inline bool FusedArith(const Value& l, const Value& r, Value& out) noexcept {
  constexpr value::BinaryOperator kOp = [] {
    switch (OP) {
      case Opcode::kAdd: return value::BinaryOperator::kAdd;
      case Opcode::kSub: return value::BinaryOperator::kSub;
      case Opcode::kMul: return value::BinaryOperator::kMul;
      case Opcode::kDiv: return value::BinaryOperator::kDiv;
      case Opcode::kMod: return value::BinaryOperator::kMod;
      case Opcode::kFloorDiv: return value::BinaryOperator::kFloorDiv;
      case Opcode::kBitAnd: return value::BinaryOperator::kBitAnd;
      case Opcode::kBitOr: return value::BinaryOperator::kBitOr;
      case Opcode::kBitXor: return value::BinaryOperator::kBitXor;
      case Opcode::kLeftShift: return value::BinaryOperator::kLeftShift;
      default: return value::BinaryOperator::kRightShift;
    }
  }();
  if (l.isInteger() && r.isInteger()) {
    int64_t o;
    if (!value::IntegerArithmetic(kOp, l.asInteger(), r.asInteger(), o)) return false;
    new (&out) Value(Value::Integer(o));
    return true;
  }
  if constexpr (OP != Opcode::kAdd && OP != Opcode::kSub && OP != Opcode::kMul &&
                OP != Opcode::kDiv) {
    return false;
  }
  double a, b;
  if (l.isFloat() && r.isFloat()) {
    a = l.asFloat();
    b = r.asFloat();
  } else if (l.isFloat() && r.isInteger()) {
    // A float and an integer, which + - * / take as two floats, as BinaryOp does.
    a = l.asFloat();
    b = static_cast<double>(r.asInteger());
  } else if (l.isInteger() && r.isFloat()) {
    a = static_cast<double>(l.asInteger());
    b = r.asFloat();
  } else {
    return false;
  }
  {
    switch (OP) {
      case Opcode::kAdd:
        new (&out) Value(Value::Float(a + b));
        return true;
      case Opcode::kSub:
        new (&out) Value(Value::Float(a - b));
        return true;
      case Opcode::kMul:
        new (&out) Value(Value::Float(a * b));
        return true;
      case Opcode::kDiv:
        if (b == 0) return false;
        new (&out) Value(Value::Float(a / b));
        return true;
      default:
        return false;
    }
  }
  return false;
}

// ADD, SUB, MUL or DIV of two floats into `o`, for the float forms of fused_code.h (whose
// operands the fuser expects to be floats); false for every other case, a division by zero
// included, which the plain form of the run then takes.
template <Opcode OP>
[[gnu::always_inline]] inline bool FloatPair(const Value& l, const Value& r, double& o) noexcept {
  if (!l.isFloat() || !r.isFloat()) return false;
  double a = l.asFloat(), b = r.asFloat();
  if constexpr (OP == Opcode::kAdd) {
    o = a + b;
  } else if constexpr (OP == Opcode::kSub) {
    o = a - b;
  } else if constexpr (OP == Opcode::kMul) {
    o = a * b;
  } else {
    if (b == 0) return false;
    o = a / b;
  }
  return true;
}

// FusedArith for the operator of a fused field form (ADD, SUB, MUL or DIV), chosen at run time.
[[gnu::always_inline]] inline bool FusedArithOf(Opcode op, const Value& l, const Value& r,
                                                Value& out) noexcept {
  switch (op) {
    case Opcode::kAdd:
      return FusedArith<Opcode::kAdd>(l, r, out);
    case Opcode::kSub:
      return FusedArith<Opcode::kSub>(l, r, out);
    case Opcode::kMul:
      return FusedArith<Opcode::kMul>(l, r, out);
    default:
      return FusedArith<Opcode::kDiv>(l, r, out);
  }
}

// e = e + a * b, or e = e - a * b with `sub` (MUL, then ADD or SUB, as the two operators
// compute it) of a number e: three floats in place, anything else out of line
// (ProductUpdateRest). False, e unchanged, where the unfused instructions must run.
[[gnu::noinline]] bool ProductUpdateRest(bool sub, Value& e, const Value& a,
                                         const Value& b) noexcept;
[[gnu::always_inline]] inline bool ProductUpdate(bool sub, Value& e, const Value& a,
                                                 const Value& b) noexcept {
  if (e.isFloat() && a.isFloat() && b.isFloat()) [[likely]] {
    double p = a.asFloat() * b.asFloat();
    new (&e) Value(Value::Float(sub ? e.asFloat() - p : e.asFloat() + p));  // nothing to release
    return true;
  }
  return ProductUpdateRest(sub, e, a, b);
}
bool ProductUpdateRest(bool sub, Value& e, const Value& a, const Value& b) noexcept {
  Value product;
  Value res;
  if (!FusedArith<Opcode::kMul>(a, b, product) ||
      !(sub ? FusedArith<Opcode::kSub>(e, product, res)
            : FusedArith<Opcode::kAdd>(e, product, res))) {
    return false;
  }
  new (&e) Value(res);  // e held a number: nothing to release
  return true;
}

// FusedArith for any operator of fused arithmetic, chosen at run time.
inline bool FusedArithAny(Opcode op, const Value& l, const Value& r, Value& out) noexcept {
  switch (op) {
#define MORVITH_FUSED_ARITH_CASE(form, name, opcode) \
  case Opcode::opcode:                               \
    return FusedArith<Opcode::opcode>(l, r, out);
    MORVITH_FUSED_ARITH_OPS(MORVITH_FUSED_ARITH_CASE, _)
#undef MORVITH_FUSED_ARITH_CASE
    default:
      return false;
  }
}

// A value LOAD_VAR or LOAD_CONST pushes as it is: not a cell, not an unwritten slot's marker.
[[gnu::always_inline]] inline bool Plain(const Value& v) {
  return v.tag() == Value::Tag::kObject
             ? v.asObject()->kind() != value::ObjectKind::kCell
             : static_cast<uint8_t>(v.tag()) < static_cast<uint8_t>(Value::Tag::kObject);
}

// A number, Boolean or null: an inline value that LOAD_VAR or LOAD_CONST pushes as it is.
[[gnu::always_inline]] inline bool Scalar(const Value& v) {
  return static_cast<uint8_t>(v.tag()) < static_cast<uint8_t>(Value::Tag::kObject);
}

// A comparison of a fused instruction: two integers, two floats, an integer and a float, and for
// == and != two strings or None against anything (`e != None`, equal only to None); false for
// every other case.
// Two strings under < > <= >= (by their bytes, as the general operator orders them): out of
// line, so that the handlers that inline the number cases stay as small as they were.
[[gnu::noinline]] bool OrderStrings(Opcode op, const Value& l, const Value& r,
                                    bool& res) noexcept {
  const auto* a = l.as<value::String>();
  const auto* b = r.as<value::String>();
  if (!a || !b) return false;
  res = Ordered(op, a->view().compare(b->view()), 0);
  return true;
}

// A float and an integer, either way round, under < > <= >= (`if x < 0` of a float): 1 or 0 for
// the result, by value as the general operator orders them (false with a NaN); -1 for any other
// pair. Out of line and cold, and returning its answer, so that the handlers that inline the
// number cases keep their result in a register.
[[gnu::noinline, gnu::cold]] int OrderMixedNumbers(Opcode op, const Value& l,
                                                   const Value& r) noexcept {
  int c;
  if (l.isFloat() && r.isInteger()) {
    c = value::CompareIntFloat(r.asInteger(), l.asFloat());
    if (c != 2) c = -c;
  } else if (l.isInteger() && r.isFloat()) {
    c = value::CompareIntFloat(l.asInteger(), r.asFloat());
  } else {
    return -1;
  }
  return c != 2 && Ordered(op, c, 0);
}

// The cases of FusedCompare past two integers and None (and two floats under an ordering): 1 or
// 0 for the result, -1 where the general operator decides. Out of line: inlined into each of the
// fused comparison handlers, these cases made up most of the run loop's code.
template <Opcode OP>
[[gnu::noinline]] int FusedCompareRest(const Value& l, const Value& r) noexcept {
  if constexpr (OP == Opcode::kEq || OP == Opcode::kNeq) {
    if (l.isObject() && r.isObject()) {
      // Two strings first (a scanner's `c == " "`); two objects of other kinds are the general
      // operator's.
      const auto* a = l.as<value::String>();
      const auto* b = r.as<value::String>();
      if (!a || !b) return -1;
      bool eq = value::SameText(*a, *b);
      return OP == Opcode::kEq ? eq : !eq;
    }
    if (l.isFloat() && r.isFloat()) {
      bool eq = l.asFloat() == r.asFloat();
      return OP == Opcode::kEq ? eq : !eq;
    }
    if (l.tag() == Value::Tag::kBoolean && r.tag() == Value::Tag::kBoolean) {
      // `seen[k] == false`: two Booleans.
      bool eq = l.asBoolean() == r.asBoolean();
      return OP == Opcode::kEq ? eq : !eq;
    }
    if (l.isNull() && Plain(r)) {
      bool eq = l.tag() == r.tag();
      return OP == Opcode::kEq ? eq : !eq;
    }
    // An integer and a float (two of a kind were compared before): never equal, as ValuesEqual
    // has them.
    constexpr unsigned kNumber = static_cast<unsigned>(Value::Tag::kFloat);
    static_assert((static_cast<unsigned>(Value::Tag::kInteger) | 1) == kNumber);
    if ((static_cast<unsigned>(l.tag()) | 1) == kNumber &&
        (static_cast<unsigned>(r.tag()) | 1) == kNumber) {
      return OP == Opcode::kNeq;
    }
    return -1;
  } else {
    if (l.isObject() && r.isObject()) {
      bool res;
      return OrderStrings(OP, l, r, res) ? res : -1;
    }
    return OrderMixedNumbers(OP, l, r);
  }
}

template <Opcode OP>
[[gnu::always_inline]] inline bool FusedCompare(const Value& l, const Value& r,
                                                bool& res) noexcept {
  if (l.isInteger() && r.isInteger()) {
    int64_t a = l.asInteger(), b = r.asInteger();
    if constexpr (OP == Opcode::kEq) res = a == b;
    else if constexpr (OP == Opcode::kNeq) res = a != b;
    else res = Ordered(OP, a, b);
    return true;
  }
  if constexpr (OP == Opcode::kEq || OP == Opcode::kNeq) {
    // Against None (`e != None`, `t.left == None`) before the other kinds: a struct or list
    // walked to its end meets it at every step, and the test costs two floats one branch.
    if (r.isNull()) {
      if (!Plain(l)) return false;
      res = l.isNull() == (OP == Opcode::kEq);
      return true;
    }
  }
  if constexpr (OP != Opcode::kEq && OP != Opcode::kNeq) {
    // Two floats under an ordering (`tr + ti <= 4.0`); their equality, and two Booleans', are
    // left to FusedCompareRest (rarer in loops).
    if (l.isFloat() && r.isFloat()) {
      res = Ordered(OP, l.asFloat(), r.asFloat());
      return true;
    }
  }
  int rest = FusedCompareRest<OP>(l, r);
  if (rest < 0) return false;
  res = rest != 0;
  return true;
}

// The value INDEX_GET reads from `coll` at `key` while one thread runs: an array's element in
// range, or a map's entry (the null value when the key is absent); nullptr for everything else,
// which the unfused instructions then handle (errors included).
[[gnu::always_inline]] inline const Value* ElementAt(const Value& coll, const Value& key) {
  if (!coll.isObject()) return nullptr;
  value::Object* o = coll.asObject();
  if (o->kind() == value::ObjectKind::kArray) {
    if (!key.isInteger()) return nullptr;
    const auto& e = static_cast<value::Array*>(o)->Elements();
    uint64_t i = static_cast<uint64_t>(key.asInteger());
    return i < e.size() ? &e[static_cast<size_t>(i)] : nullptr;
  }
  if (o->kind() == value::ObjectKind::kMap && value::Hashable(key)) {
    const Value* v = static_cast<const value::Map*>(o)->Find(key);
    return v ? v : &value::NullValue;
  }
  return nullptr;
}

// The entry INDEX_GET reads from the map in `coll` at `key` while one thread runs (the null
// value when the key is absent); nullptr when `coll` holds no map or the read needs the general
// instruction.
[[gnu::always_inline]] inline const Value* MapEntryAt(const Value& coll, const Value& key) {
  if (!coll.isMap() || !value::Hashable(key) || value::ConcurrentUse()) return nullptr;
  const Value* v = static_cast<value::Map*>(coll.asObject())->FindNoting(key);
  return v ? v : &value::NullValue;
}

// The slot of an existing element that INDEX_SET would replace: an array's element in range or
// a map's entry present under the key; nullptr otherwise.
[[gnu::always_inline]] inline Value* ElementSlot(const Value& coll, const Value& key) {
  if (!coll.isObject()) return nullptr;
  value::Object* o = coll.asObject();
  if (o->kind() == value::ObjectKind::kArray) {
    if (!key.isInteger()) return nullptr;
    auto& e = static_cast<value::Array*>(o)->Elements();
    uint64_t i = static_cast<uint64_t>(key.asInteger());
    return i < e.size() ? &e[static_cast<size_t>(i)] : nullptr;
  }
  if (o->kind() == value::ObjectKind::kMap && value::Hashable(key)) {
    return static_cast<value::Map*>(o)->FindNoted(key);
  }
  return nullptr;
}

// OwnedHere once threads run; out of line, as tasks are rare in the loops that read elements.
[[gnu::noinline]] bool OwnedByFrame(const Value& coll, const Value* base, uint16_t twin,
                                     uint16_t other) {
  if (!coll.isObject()) return false;
  const value::Object* o = coll.asObject();
  uint32_t held = 1;
  if (twin != 0 && base[twin - 1].isObject() && base[twin - 1].asObject() == o) ++held;
  if (other != 0 && base[other - 1].isObject() && base[other - 1].asObject() == o) ++held;
  return o->refCountAcquire() == held;
}
// Whether the array or map in the local `coll` may be read and changed here without its lock:
// while one thread runs, or when this frame holds every reference to it: the local's, and one
// in each of the slots `twin` - 1 and `other` - 1 that holds it (0: no slot; see MarkLoopTwins
// in fused_code.cc). No other thread can reach the container then (that needs a reference, and
// only this frame could hand one out), so tasks working through their own arrays take no lock
// per element and write no shared cache line. The acquire pairs with the release decrement of
// a thread that let go of the container before (a task that filled it, say), so its changes
// are seen here.
[[gnu::always_inline]] inline bool OwnedHere(const Value& coll, const Value* base = nullptr,
                                             uint16_t twin = 0, uint16_t other = 0) {
  if (!value::ConcurrentUse()) [[likely]] return true;
  return OwnedByFrame(coll, base, twin, other);
}
// OwnedHere of the two containers that one instruction reads, with one test of ConcurrentUse.
[[gnu::always_inline]] inline bool BothOwnedHere(const Value& a, const Value& b) {
  if (!value::ConcurrentUse()) [[likely]] return true;
  return OwnedByFrame(a, nullptr, 0, 0) && OwnedByFrame(b, nullptr, 0, 0);
}

// FusedCompare for any operator of fused comparisons, chosen at run time. Out of line: its
// callers test two integers first.
[[gnu::noinline]] bool FusedCompareAny(Opcode op, const Value& l, const Value& r,
                                       bool& res) noexcept {
  switch (op) {
#define MORVITH_FUSED_COMPARE_CASE(form, name, opcode) \
  case Opcode::opcode:                                 \
    return FusedCompare<Opcode::opcode>(l, r, res);
    MORVITH_FUSED_COMPARE_OPS(MORVITH_FUSED_COMPARE_CASE, _)
#undef MORVITH_FUSED_COMPARE_CASE
    default:
      return false;
  }
}

// A comparison of an element with a loaded value: two integers and the equality of two
// Booleans (`seen[k] == false`) at once, the rest through FusedCompareAny.
[[gnu::always_inline]] inline bool CompareScalars(Opcode op, const Value& l, const Value& r,
                                                  bool& res) {
  if (l.isInteger() && r.isInteger()) {
    res = CompareNumbers<int64_t>(op, l.asInteger(), r.asInteger());
    return true;
  }
  if (l.tag() == Value::Tag::kBoolean && r.tag() == Value::Tag::kBoolean &&
      (op == Opcode::kEq || op == Opcode::kNeq)) {
    res = (l.asBoolean() == r.asBoolean()) == (op == Opcode::kEq);
    return true;
  }
  return FusedCompareAny(op, l, r, res);
}

// Whether the elements of xs and ys may be read here: while one thread runs, or where the frame
// holds every reference to both.
bool BothReadable(const Value& xs, const Value& ys) {
  return !value::ConcurrentUse() ||
         (OwnedByFrame(xs, nullptr, 0, 0) && OwnedByFrame(ys, nullptr, 0, 0));
}
// What a run's LOAD_VAR or LOAD_CONST `in` pushes.
const Value& Loaded(const Value* base, const Value* consts, const Instruction& in) {
  return in.Op == Opcode::kLoadVar ? base[in.Operand] : consts[in.Operand];
}

// The slot of an array's element at an integer key in range; nullptr for every other case (a
// map, another key, out of range). The float element forms' own read: their general case (maps,
// integers, tasks) runs out of line.
[[gnu::always_inline]] inline Value* ArraySlotAt(const Value& coll, const Value& key) {
  if (!coll.isObject() || !key.isInteger()) return nullptr;
  value::Object* o = coll.asObject();
  if (o->kind() != value::ObjectKind::kArray) return nullptr;
  auto& e = static_cast<value::Array*>(o)->Elements();
  uint64_t i = static_cast<uint64_t>(key.asInteger());
  return i < e.size() ? &e[static_cast<size_t>(i)] : nullptr;
}

// kFusedElemUpdateProduct's run at `run` (`xs[i] = xs[i] +/- a * b`, or `... a * ys[j]` in a run
// of 12) on anything but float elements of arrays while one thread runs: false, nothing
// changed, where the unfused instructions must run.
[[gnu::noinline]] bool ElemUpdateProductAny(const Value* base, const Value* consts,
                                            const Instruction* run) {
  const Value* b = &base[run[6].Operand];
  int n = 10;
  if (run[7].Op != Opcode::kMul) {
    if (!OwnedHere(base[run[6].Operand]) ||
        !(b = ElementAt(base[run[6].Operand], Loaded(base, consts, run[7])))) {
      return false;
    }
    n = 12;
  }
  const Value& xs = base[run[0].Operand];
  Value* e;
  return OwnedHere(xs) && (e = ElementSlot(xs, Loaded(base, consts, run[1]))) &&
         ProductUpdate(run[n - 2].Op == Opcode::kSub, *e, base[run[5].Operand], *b);
}

// kFusedElemPair's run at `run` (`d := a[i] OP b[j]`) on anything but float elements of arrays
// while one thread runs: the result in `res`, or false where the unfused instructions must run.
[[gnu::noinline]] bool ElemPairAny(const Value* base, const Value* consts, const Instruction* run,
                                   Value& res) {
  const Value& xs = base[run[0].Operand];
  const Value& ys = base[run[3].Operand];
  const Value* l;
  const Value* r;
  return OwnedHere(xs) && OwnedHere(ys) && (l = ElementAt(xs, Loaded(base, consts, run[1]))) &&
         (r = ElementAt(ys, Loaded(base, consts, run[4]))) && FusedArithOf(run[6].Op, *l, *r, res);
}

// kFusedCompareConstAnd's loop test at `run` (`for i < n and a CMP v`, `... and a OP b CMP v`
// with kAndFloatSum, `... and a * b OP c * d CMP v` with kAndFloatNorm) on numbers of any kind:
// the AND's answer (0 or 1), or -1 where the unfused instructions must run (another type, a
// failing operator).
[[gnu::noinline]] int AndFloatTestAny(const Value* base, const Value* consts,
                                      const Instruction* run) {
  auto loaded = [&](int j) -> const Value& { return Loaded(base, consts, run[j]); };
  bool left, right;
  if (!FusedCompareAny(run[2].Op, base[run[0].Operand], loaded(1), left)) return -1;
  int c = 4;
  Value x = base[run[3].Operand];
  if (run[0].CacheSlot & kAndFloatSum) {
    Value sum;
    if (!FusedArithAny(run[5].Op, x, loaded(4), sum)) return -1;
    x = sum;
    c = 6;
  } else if (run[0].CacheSlot & kAndFloatNorm) {
    Value p, q, sum;
    if (!FusedArithAny(Opcode::kMul, x, loaded(4), p) ||
        !FusedArithAny(Opcode::kMul, loaded(6), loaded(7), q) ||
        !FusedArithAny(run[9].Op, p, q, sum)) {
      return -1;
    }
    x = sum;
    c = 10;
  }
  if (!FusedCompareAny(run[c + 1].Op, x, loaded(c), right)) return -1;
  return left && right;
}

// The leaf helpers' own case: two arrays indexed by two integers while one thread runs.
inline bool LeafElements(const Value& xs, const Value& ys, const Value& i, const Value& j) {
  return !value::ConcurrentUse() && xs.isObject() && ys.isObject() &&
         xs.asObject()->kind() == value::ObjectKind::kArray &&
         ys.asObject()->kind() == value::ObjectKind::kArray && i.isInteger() && j.isInteger();
}

// xs[i] +/- k CMP ys[j], kFusedElemTest's sum form beginning at `run`, of integer elements of
// arrays or maps that may be read here: the comparison's answer (0 or 1), or -1 for everything
// else, which the unfused instructions then handle.
[[gnu::noinline]] int ElementSumTestAny(const Value* base, const Value* consts,
                                        const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  const Value& ys = base[run[5].Operand];
  if (!BothReadable(xs, ys)) return -1;
  auto loaded = [&](const Instruction& in) -> const Value& { return Loaded(base, consts, in); };
  const Value* l = ElementAt(xs, loaded(run[1]));
  const Value* r;
  if (!l || !l->isInteger() || !(r = ElementAt(ys, loaded(run[6]))) || !r->isInteger()) return -1;
  int64_t k = consts[run[3].Operand].asInteger();
  int64_t x = run[4].Op == Opcode::kAdd ? value::WrapAdd(l->asInteger(), k)
                                        : value::WrapSub(l->asInteger(), k);
  return MaskCompare(run[0].CacheSlot & 7, x, r->asInteger());
}
// The same, its common case (integer elements of two arrays in range while one thread runs) on
// its own, calling nothing on the way: execute keeps no registers for its reads.
[[gnu::noinline]] int ElementSumTest(const Value* base, const Value* consts,
                                     const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  const Value& ys = base[run[5].Operand];
  const Value& i = Loaded(base, consts, run[1]);
  const Value& j = Loaded(base, consts, run[6]);
  if (!LeafElements(xs, ys, i, j)) return ElementSumTestAny(base, consts, run);
  const auto& a = static_cast<value::Array*>(xs.asObject())->Elements();
  const auto& b = static_cast<value::Array*>(ys.asObject())->Elements();
  uint64_t x = static_cast<uint64_t>(i.asInteger());
  uint64_t y = static_cast<uint64_t>(j.asInteger());
  if (x >= a.size() || y >= b.size()) return -1;
  const Value& l = a[static_cast<size_t>(x)];
  const Value& r = b[static_cast<size_t>(y)];
  if (!l.isInteger() || !r.isInteger()) return -1;
  int64_t k = consts[run[3].Operand].asInteger();
  int64_t sum = run[4].Op == Opcode::kAdd ? value::WrapAdd(l.asInteger(), k)
                                          : value::WrapSub(l.asInteger(), k);
  return MaskCompare(run[0].CacheSlot & 7, sum, r.asInteger());
}

// The two element reads of kFusedElemPairBranch's run at `run` compared, `xs[i] CMP ys[j]` or
// `xs[i] CMP ys[a +/- b]` (the run's sixth instruction, a load or INDEX_GET, tells which), of
// arrays or maps that may be read here: the comparison's answer (0 or 1), or -1 for everything
// else, which the unfused instructions then handle.
[[gnu::noinline]] int ElementPairTestAny(const Value* base, const Value* consts,
                                         const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  const Value& ys = base[run[3].Operand];
  if (!BothReadable(xs, ys)) return -1;
  auto loaded = [&](const Instruction& in) -> const Value& { return Loaded(base, consts, in); };
  const Value* l = ElementAt(xs, loaded(run[1]));
  const Value* r;
  if (!l) return -1;
  size_t c = 6;  // the comparison
  if (run[5].Op != Opcode::kIndexGet) {
    Value key;
    const Value& a = base[run[4].Operand];
    if (!(run[6].Op == Opcode::kAdd ? FusedArith<Opcode::kAdd>(a, loaded(run[5]), key)
                                    : FusedArith<Opcode::kSub>(a, loaded(run[5]), key)) ||
        !(r = ElementAt(ys, key))) {
      return -1;
    }
    c = 8;
  } else if (!(r = ElementAt(ys, loaded(run[4])))) {
    return -1;
  }
  bool res;
  if (l->isInteger() && r->isInteger()) {
    res = MaskCompare(run[0].CacheSlot & 7, l->asInteger(), r->asInteger());
  } else if (!FusedCompareAny(run[c].Op, *l, *r, res)) {
    return -1;
  }
  return res;
}
// The same, its common case (integer elements of two arrays in range while one thread runs) on
// its own, calling nothing.
[[gnu::noinline]] int ElementPairTest(const Value* base, const Value* consts,
                                      const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  const Value& ys = base[run[3].Operand];
  const Value& i = Loaded(base, consts, run[1]);
  const Value& j = Loaded(base, consts, run[4]);
  if (!LeafElements(xs, ys, i, j)) return ElementPairTestAny(base, consts, run);
  uint64_t y = static_cast<uint64_t>(j.asInteger());
  if (run[5].Op != Opcode::kIndexGet) {
    // ys[a +/- b]: j is a, and the sum is wrapped as the ADD or SUB would wrap it.
    const Value& d = Loaded(base, consts, run[5]);
    if (!d.isInteger()) return ElementPairTestAny(base, consts, run);
    uint64_t e = static_cast<uint64_t>(d.asInteger());
    y = run[6].Op == Opcode::kAdd ? y + e : y - e;
  }
  const auto& a = static_cast<value::Array*>(xs.asObject())->Elements();
  const auto& b = static_cast<value::Array*>(ys.asObject())->Elements();
  uint64_t x = static_cast<uint64_t>(i.asInteger());
  if (x >= a.size() || y >= b.size()) return -1;
  const Value& l = a[static_cast<size_t>(x)];
  const Value& r = b[static_cast<size_t>(y)];
  if (!l.isInteger() || !r.isInteger()) return ElementPairTestAny(base, consts, run);
  return MaskCompare(run[0].CacheSlot & 7, l.asInteger(), r.asInteger());
}

// The element of the array in the local that kFusedIndexConst's chain form at `run` reads: its
// loads each an integer, joined as the instructions would join them (wrapping), the index in
// range; nullptr for everything else (a map, another value), which the unfused instructions
// then handle.
[[gnu::always_inline]] inline const Value* ChainElementIn(const Value* base, const Value* consts,
                                                          const Instruction* run) {
  const Value& c = base[run[0].Operand];
  auto loaded = [&](const Instruction& in) -> const Value& {
    return in.Op == Opcode::kLoadVar ? base[in.Operand] : consts[in.Operand];
  };
  const Value& first = loaded(run[1]);
  if (!c.isObject() || c.asObject()->kind() != value::ObjectKind::kArray || !first.isInteger()) {
    return nullptr;
  }
  int64_t k = first.asInteger();
  int terms = run[0].CacheSlot;
  for (int t = 2; t <= terms; ++t) {
    const Value& v = loaded(run[2 * t - 2]);
    if (!v.isInteger()) return nullptr;
    k = IndexArith(run[2 * t - 1].Op, k, v.asInteger());
  }
  const auto& e = static_cast<const value::Array*>(c.asObject())->Elements();
  auto x = static_cast<uint64_t>(k);
  return x < e.size() ? &e[static_cast<size_t>(x)] : nullptr;
}
// The same once threads run, for an array this frame holds every reference to.
[[gnu::noinline]] const Value* ChainElementShared(const Value* base, const Value* consts,
                                                  const Instruction* run) {
  if (!OwnedByFrame(base[run[0].Operand], nullptr, 0, 0)) return nullptr;
  return ChainElementIn(base, consts, run);
}
// The same; out of line, calling nothing on the common way: execute keeps no registers for it.
[[gnu::noinline]] const Value* ChainElement(const Value* base, const Value* consts,
                                            const Instruction* run) {
  if (value::ConcurrentUse()) return ChainElementShared(base, consts, run);
  return ChainElementIn(base, consts, run);
}

// xs[i] CMP v, kFusedElemCompare's run at `run`, of an array or map that may be read here: the
// comparison's answer (0 or 1), or -1 for everything else, which the unfused instructions then
// handle.
[[gnu::noinline]] int ElementCompareAny(const Value* base, const Value* consts,
                                        const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  if (value::ConcurrentUse() && !OwnedByFrame(xs, nullptr, 0, 0)) return -1;
  const Value* l = ElementAt(xs, Loaded(base, consts, run[1]));
  if (!l) return -1;
  const Value& r = Loaded(base, consts, run[3]);
  bool res;
  if (l->isInteger() && r.isInteger()) {
    return MaskCompare(run[0].CacheSlot, l->asInteger(), r.asInteger());
  }
  if (!FusedCompareAny(run[4].Op, *l, r, res)) return -1;
  return res;
}
// The same, its common case (an integer element of an array in range, compared with an integer,
// while one thread runs) on its own, calling nothing.
[[gnu::noinline]] int ElementCompare(const Value* base, const Value* consts,
                                     const Instruction* run) {
  const Value& xs = base[run[0].Operand];
  const Value& i = Loaded(base, consts, run[1]);
  const Value& r = Loaded(base, consts, run[3]);
  if (value::ConcurrentUse() || !xs.isObject() ||
      xs.asObject()->kind() != value::ObjectKind::kArray || !i.isInteger()) {
    return ElementCompareAny(base, consts, run);
  }
  const auto& a = static_cast<value::Array*>(xs.asObject())->Elements();
  uint64_t x = static_cast<uint64_t>(i.asInteger());
  if (x >= a.size()) return -1;
  const Value& l = a[static_cast<size_t>(x)];
  if (!l.isInteger() || !r.isInteger()) return ElementCompareAny(base, consts, run);
  return MaskCompare(run[0].CacheSlot, l.asInteger(), r.asInteger());
}

// What len() gives for an array, map or string; -1 for anything else (the builtin's own path).
inline int64_t LengthOf(const Value& x) {
  if (!x.isObject()) return -1;
  switch (x.asObject()->kind()) {
    case value::ObjectKind::kArray:
      return static_cast<const value::Array*>(x.asObject())->Size();
    case value::ObjectKind::kMap:
      return static_cast<const value::Map*>(x.asObject())->Size();
    case value::ObjectKind::kString:
      return static_cast<int64_t>(static_cast<const value::String*>(x.asObject())->size());
    default:
      return -1;
  }
}

// Whether the string `a` that an ADD just concatenated to (its left operand, held by the stack and
// once more) is held that once more by the local that the statement stores the result into,
// with nothing reading that local before: `s = s + t`, `s += t`, and `s = s + t + u` (a run of
// loads of other locals or constants, each added, ends in the store). Then the local is
// overwritten by the result before anything could see `a` change, so the bytes may go into `a`
// in place. `c` points past the ADD in the compiled code (the run form may hold fused opcodes
// at the same indices).
bool StoredBackInto(const Instruction* c, const Instruction* end, const Value* base,
                    int64_t localCount, const value::String* a) {
  const Instruction* from = c;
  for (int k = 0; k < 8 && c < end; ++k, c += 2) {
    if (c->Op == Opcode::kStoreVar) {
      int32_t s = c->Operand;
      if (s < 0 || s >= localCount || !base[s].isObject() || base[s].asObject() != a) return false;
      for (const Instruction* p = from; p < c; p += 2) {
        if (p->Op == Opcode::kLoadVar && p->Operand == s) return false;
      }
      return true;
    }
    if ((c->Op != Opcode::kLoadVar && c->Op != Opcode::kLoadConst) || c + 1 >= end ||
        c[1].Op != Opcode::kAdd) {
      return false;
    }
  }
  return false;
}

// Whether instruction `in` pushes a variable's or constant's value.
[[gnu::always_inline]] inline bool IsLoad(const Instruction& in) {
  return in.Op == Opcode::kLoadVar || in.Op == Opcode::kLoadConst ||
         in.Op == Opcode::kLoadGlobal || in.Op == Opcode::kGetFree;
}

// The room to make for a concatenation of `made` bytes when the instructions from `c` on go on
// adding to the result while it is a temporary, so that those ADDs append in place instead of
// allocating a string each: `a + " " + b` gets exactly the bytes of a local or constant string
// b added last; a longer chain, or one whose next operand is an element or field
// (`"(" + x + ", " + y + ")"`, `words[i - 1] + " " + words[i]`), gets room to grow into as an
// append would make it; anything else just its bytes.
size_t ChainRoom(size_t made, const Instruction* c, const Instruction* end, const Value* base,
                 int64_t localCount, const Value* consts, size_t nconst) {
  if (end - c < 2 || !IsLoad(c[0])) return made;
  size_t next = 1;
  if (c[1].Op != Opcode::kAdd) {
    if (end - c >= 3 && c[1].Op == Opcode::kFieldGet && c[2].Op == Opcode::kAdd) {
      next = 2;
    } else if (end - c >= 4 && IsLoad(c[1]) && c[2].Op == Opcode::kIndexGet &&
               c[3].Op == Opcode::kAdd) {
      next = 3;
    } else {
      return made;
    }
  }
  uint32_t k = static_cast<uint32_t>(c[0].Operand);
  const Value* v = nullptr;
  if (next == 1 && c[0].Op == Opcode::kLoadVar && k < static_cast<uint64_t>(localCount)) {
    v = &base[k];
  } else if (next == 1 && c[0].Op == Opcode::kLoadConst && k < nconst) {
    v = &consts[k];
  }
  const value::String* s = v ? v->as<value::String>() : nullptr;
  if (s && (end - c < static_cast<ptrdiff_t>(next) + 2 || !IsLoad(c[next + 1]))) {
    return made + s->size();
  }
  return std::max<size_t>(made, 32) * 2;
}

// ADD of two strings into a new one, in place of the two on the stack below `sp`, with room for
// the concatenations that follow (see ChainRoom).
[[gnu::noinline]] void ConcatOnStack(Value* sp, const Instruction* c, const Instruction* end,
                                     const Value* base, int64_t localCount, const Value* consts,
                                     size_t nconst) {
  const auto* a = static_cast<const value::String*>(sp[-2].asObject());
  const auto* b = static_cast<const value::String*>(sp[-1].asObject());
  size_t room = ChainRoom(a->size() + b->size(), c, end, base, localCount, consts, nconst);
  Value res(value::String::Concat(a->view(), b->view(), room));
  sp[-1].reset();
  sp[-2] = std::move(res);
}

// StoreLocal for a slot holding an object: through a cell, or replacing the object.
[[gnu::noinline]] void StoreOverObject(Value& slot, Value&& v) {
  if (value::Cell* cell = slot.as<value::Cell>()) {
    cell->Set(std::move(v));
  } else {
    slot = std::move(v);
  }
}

// A copy of src in the unused stack slot dst, with the reference count's increment inlined (the
// loop is too large for the compiler to inline it on its own everywhere).
[[gnu::always_inline]] inline void CopyInto(Value* dst, const Value& src) {
  if (src.isObject()) {
    new (dst) Value(src.asObject());
  } else {
    new (dst) Value(src.tag(), src.asInteger());  // the inline bits as they are
  }
}

// CopyInto for a handler that has just seen ConcurrentUse() false: the count's increment without
// testing again.
[[gnu::always_inline]] inline void CopyIntoUnshared(Value* dst, const Value& src) {
  if (src.isObject()) src.asObject()->retainUnshared();
  new (dst) Value(src.tag(), src.asInteger());  // the bits as they are
}

// CopyIntoUnshared of a field: its bits stored before the count's increment, so that the
// increment does not make the compiler read them again; with kObjects, the increment is laid
// out on the straight path (a field read into a local is mostly a struct or an array).
template <bool kObjects = false>
[[gnu::always_inline]] inline void CopyFieldUnshared(Value* dst, const Value& src) {
  Value::Tag tag = src.tag();
  int64_t bits = src.asInteger();
  new (dst) Value(tag, bits);
  if constexpr (kObjects) {
    if (tag == Value::Tag::kObject) [[likely]] dst->asObject()->retainUnshared();
  } else {
    if (tag == Value::Tag::kObject) dst->asObject()->retainUnshared();
  }
}

// Replaces an existing element with a copy of v (a plain value), or stores v under the key of a
// map that lacks it, as INDEX_SET does; false when neither applies. (A function, not a lambda
// in the loop: a lambda capturing the loop's locals by reference would keep them in memory.)
[[gnu::always_inline]] inline bool StoreElement(const Value& coll, const Value& key,
                                                const Value& v) {
  if (Value* slot = ElementSlot(coll, key)) {
    value::Object* old = slot->isObject() ? slot->asObject() : nullptr;
    CopyInto(slot, v);
    if (old) old->release();
    return true;
  }
  if (value::Map* m = coll.as<value::Map>(); m && value::Hashable(key)) {
    m->StoreNoted(key, v);
    return true;
  }
  return false;
}

// StoreElement's common case while one thread runs (`flags[j] = false`, `p[i] = s`): a number,
// Boolean or null over one in an array, the bits copied with no count to move; false for
// everything else.
[[gnu::always_inline]] inline bool StoreScalarElement(const Value& coll, const Value& key,
                                                      const Value& v) {
  if (!coll.isObject() || coll.asObject()->kind() != value::ObjectKind::kArray ||
      !key.isInteger() || !Scalar(v)) {
    return false;
  }
  auto& e = static_cast<value::Array*>(coll.asObject())->Elements();
  uint64_t i = static_cast<uint64_t>(key.asInteger());
  if (i >= e.size() || e[static_cast<size_t>(i)].isObject()) return false;
  new (&e[static_cast<size_t>(i)]) Value(v.tag(), v.asInteger());
  return true;
}

// The operators of a stored element's value (fused_code.h's kFusedOpStore): those of FusedArithOf
// and MOD.
[[gnu::always_inline]] inline bool StoredArith(Opcode op, const Value& l, const Value& r,
                                               Value& out) noexcept {
  if (op == Opcode::kMod) return FusedArith<Opcode::kMod>(l, r, out);
  return FusedArithOf(op, l, r, out);
}

// StoredArith out of line, for a stored field's value of other kinds than two floats.
[[gnu::noinline]] bool StoredArithRest(Opcode op, const Value& l, const Value& r,
                                       Value& out) noexcept {
  return StoredArith(op, l, r, out);
}

// The opcodes of fused arithmetic in MORVITH_FUSED_ARITH_OPS order.
#define MORVITH_FUSED_OPCODE_BYTE(form, name, opcode) static_cast<uint8_t>(Opcode::opcode),
constexpr uint8_t kArithOpcodes[kFusedArithOps] = {MORVITH_FUSED_ARITH_OPS(MORVITH_FUSED_OPCODE_BYTE, _)};
#undef MORVITH_FUSED_OPCODE_BYTE

// The operator of a fused arithmetic opcode byte (kFusedArithBase onwards, any form).
constexpr auto kFusedArithOperator = [] {
  std::array<uint8_t, 256> t{};
  for (int f = 0; f < kFusedArithForms; ++f) {
    for (int o = 0; o < kFusedArithOps; ++o) {
      t[kFusedArithBase + f * kFusedArithOps + o] = kArithOpcodes[o];
    }
  }
  return t;
}();

// The operators op_binary runs for itself (no handler of their own).
constexpr bool TakenByBinary(Opcode op) {
  switch (op) {
    case Opcode::kMod:
    case Opcode::kPow:
    case Opcode::kFloorDiv:
    case Opcode::kBitAnd:
    case Opcode::kBitOr:
    case Opcode::kBitXor:
    case Opcode::kLeftShift:
    case Opcode::kRightShift:
      return true;
    default:
      return false;
  }
}

// OR, XOR and the shifts share one handler per fused form (they are rare in loops, and the run
// loop has no room for a copy of each): the operator, read from the run, on two
// integers as BinaryOp computes it; false for everything else.
[[gnu::always_inline]] inline bool FusedBits(Opcode op, const Value& l, const Value& r,
                                             Value& out) noexcept {
  if (!l.isInteger() || !r.isInteger()) return false;
  int64_t a = l.asInteger(), b = r.asInteger(), o;
  switch (op) {
    case Opcode::kBitOr:
      o = a | b;
      break;
    case Opcode::kBitXor:
      o = a ^ b;
      break;
    case Opcode::kLeftShift:
      if (!value::IntegerArithmetic(value::BinaryOperator::kLeftShift, a, b, o)) return false;
      break;
    default:
      if (!value::IntegerArithmetic(value::BinaryOperator::kRightShift, a, b, o)) return false;
      break;
  }
  new (&out) Value(Value::Integer(o));
  return true;
}

// The arithmetic of the fused handler for OP whose run's operator is `op`: OR stands for the
// group of FusedBits.
template <Opcode OP>
[[gnu::always_inline]] inline bool FusedArithAt(Opcode op, const Value& l, const Value& r,
                                                Value& out) noexcept {
  if constexpr (OP == Opcode::kBitOr) {
    return FusedBits(op, l, r, out);
  } else {
    return FusedArith<OP>(l, r, out);
  }
}

// INDEX_SET of the number `v` into the container at at[0] under the key at at[1], both on the
// stack, while one thread runs: an array's element in range or a map's entry under a hashable
// key. The stack's references are dropped (the two slots left null) after the store, the
// container's before the replaced element's, as INDEX_SET drops them. False, with nothing
// changed, for everything else.
[[gnu::always_inline]] inline bool StoreNumberOnStack(Value* at, const Value& v) {
  if (value::ConcurrentUse()) return false;
  if (at[1].isInteger()) {
    value::Array* a = at[0].as<value::Array>();
    if (!a) return false;
    auto& e = a->Elements();
    uint64_t i = static_cast<uint64_t>(at[1].asInteger());
    if (i >= e.size()) return false;
    Value& slot = e[static_cast<size_t>(i)];
    value::Object* old = slot.isObject() ? slot.asObject() : nullptr;
    new (&slot) Value(v.tag(), v.asInteger());
    new (at) Value();
    a->release();
    if (old) old->release();
    return true;
  }
  value::Map* m = at[0].as<value::Map>();
  if (!m || !value::Hashable(at[1])) return false;
  m->StoreNoted(at[1], v);
  at[1].reset();
  new (at) Value();
  m->release();
  return true;
}

// Writes a slot's tag alone, its payload left as it is.
[[gnu::always_inline]] inline void SetTagByte(Value* slot, Value::Tag tag) {
  static_assert(std::is_standard_layout_v<Value> && sizeof(Value::Tag) == 1);
  std::memcpy(static_cast<void*>(slot), &tag, 1);
}

// StoreLocal of the number or Boolean with these bits, over an object.
[[gnu::noinline]] void StoreBitsOverObject(Value& slot, Value::Tag tag, int64_t bits) {
  StoreOverObject(slot, Value(tag, bits));
}

// StoreLocal of a number or Boolean given by its bits (kept in registers: a Value temporary
// would be written to memory first).
[[gnu::always_inline]] inline void StoreScalar(Value& slot, Value::Tag tag, int64_t bits) {
  if (slot.isObject()) [[unlikely]] {
    StoreBitsOverObject(slot, tag, bits);
  } else {
    new (&slot) Value(tag, bits);
  }
}

// Stores an inline or owned value into a frame slot as STORE_VAR does (through a cell there).
// Inline over an inline value (a counter, a sum), the usual case in a loop.
[[gnu::always_inline]] inline void StoreLocal(Value& slot, Value&& v) {
  if (slot.isObject()) [[unlikely]] {
    // Over an object other than a cell (the last pass's element, say): the value stored first,
    // then the old one released.
    value::Object* old = slot.asObject();
    if (old->kind() != value::ObjectKind::kCell) [[likely]] {
      new (&slot) Value(std::move(v));
      old->release();
      return;
    }
    StoreOverObject(slot, std::move(v));
  } else {
    new (&slot) Value(std::move(v));
  }
}

// ITER_KEY over the (keys, map) pair that ITER_KEYS makes of a map, at sp[-2] with the
// position at sp[-1]: 1 when the key there is left at sp[-2] (sp[-1] cleared), 0 when the map
// no longer holds it (both cleared), -1 for anything else, which INDEX_GET serves (a position
// outside the keys leaves the keys at sp[-2], so the failure reads as indexing them).
[[gnu::noinline]] int IterMapKey(Value* sp) {
  const auto* t = sp[-2].as<value::Tuple>();
  if (!t || t->size() != 2 || !sp[-1].isInteger()) return -1;
  const auto* keys = (*t)[0].as<value::Array>();
  const auto* m = (*t)[1].as<value::Map>();
  if (!keys || !m) return -1;
  int64_t i = sp[-1].asInteger();
  Value key;
  {
    value::ReadAccess access(*keys);
    if (i >= 0 && i < keys->Size()) key = keys->Elements()[static_cast<size_t>(i)];
  }
  if (key.isNull()) {
    Value all = (*t)[0];
    sp[-2] = std::move(all);
    return -1;
  }
  bool held;
  {
    value::ReadAccess access(*m);
    held = m->Find(key) != nullptr;
  }
  sp[-1].reset();
  if (!held) {
    sp[-2].reset();
    return 0;
  }
  sp[-2] = std::move(key);
  return 1;
}

}  // namespace

// The handler of each opcode number 0 .. 64; anything above is unknown.
#define MORVITH_VM_HANDLERS(X) \
  X(0, load_const) \
  X(1, load_var) \
  X(2, store_var) \
  X(3, load_global) \
  X(4, store_global) \
  X(5, closure) \
  X(6, get_free) \
  X(7, set_free) \
  X(8, slow) \
  X(9, add) \
  X(10, sub) \
  X(11, mul) \
  X(12, div) \
  X(13, binary) \
  X(14, binary) \
  X(15, binary) \
  X(16, unary) \
  X(17, not) \
  X(18, binary) \
  X(19, binary) \
  X(20, binary) \
  X(21, unary) \
  X(22, binary) \
  X(23, binary) \
  X(24, eq) \
  X(25, eq) \
  X(26, compare) \
  X(27, compare) \
  X(28, compare) \
  X(29, compare) \
  X(30, and_or) \
  X(31, and_or) \
  X(32, jump) \
  X(33, jump_if_false) \
  X(34, jump_if_true) \
  X(35, call) \
  X(36, return) \
  X(37, slow) \
  X(38, slow) \
  X(39, slow) \
  X(40, build_struct) \
  X(41, build_tuple) \
  X(42, unpack_tuple) \
  X(43, index_get) \
  X(44, index_set) \
  X(45, field_get) \
  X(46, field_set) \
  X(47, fused_global_call) \
  X(48, fused_borrowed_call) \
  X(49, fused_local_call) \
  X(50, slice) \
  X(51, fused_var_elem) \
  X(52, slow) \
  X(53, slow) \
  X(54, fused_module_read) \
  X(55, fused_store_jump) \
  X(56, slow) \
  X(57, fused_swap) \
  X(58, pop) \
  X(59, dup) \
  X(60, swap) \
  X(61, halt) \
  X(62, slow) \
  X(63, slow) \
  X(64, slow) \
  X(65, iter_key)

// HALT: the bottom frame's locals are not operands, and are dropped so that the stack holds what
// the code left; every frame is left.
[[gnu::noinline]] void VirtualMachine::haltFrames() {
  CallFrame& bottom = frames_[0];
  Value* locals = bottom.base;
  Value* operands = locals + bottom.slots;
  if (operands <= sp_) {
    Value* out = locals;
    for (Value* p = operands; p < sp_; ++p) *out++ = std::move(*p);
    truncateStack(out);
  }
  for (int i = 0; i <= fp_; ++i) {
    frames_[i].internals.clear();
    frames_[i].defers.clear();
    frames_[i].closure = nullptr;
  }
  fp_ = -1;
}

bool VirtualMachine::execute(int stopFp, LoopMode mode) {
#if MORVITH_VM_COMPUTED_GOTO
#define MORVITH_VM_LABEL(n, name) &&op_##name,
#define U1 &&op_unknown,
#define U5 U1 U1 U1 U1 U1
// OR, XOR and the shifts of a form share OR's handler (FusedBits).
#define FUSED_ARITH_LABEL(form, name, opcode) FUSED_ARITH_LABEL_##name(form)
#define FUSED_ARITH_LABEL_add(form) &&op_f_##form##_add,
#define FUSED_ARITH_LABEL_sub(form) &&op_f_##form##_sub,
#define FUSED_ARITH_LABEL_mul(form) &&op_f_##form##_mul,
#define FUSED_ARITH_LABEL_div(form) &&op_f_##form##_div,
#define FUSED_ARITH_LABEL_mod(form) &&op_f_##form##_mod,
#define FUSED_ARITH_LABEL_band(form) &&op_f_##form##_band,
#define FUSED_ARITH_LABEL_bor(form) &&op_f_##form##_bor,
// XOR and the shifts take OR's opcode in every form but sst; their numbers in the others hold
// the float forms (FloatArithOpcode), three to a form.
#define FUSED_ARITH_LABEL_bxor(form)
#define FUSED_ARITH_LABEL_shl(form)
#define FUSED_ARITH_LABEL_shr(form) FLOAT_SLOTS_##form
#define FLOAT_SLOTS_vv &&op_g_vv_add, &&op_g_vv_sub, &&op_g_vv_mul,
#define FLOAT_SLOTS_vk &&op_g_vv_div, &&op_g_sv_add, &&op_g_sv_sub,
#define FLOAT_SLOTS_sv &&op_g_sv_mul, &&op_g_sv_div, &&op_g_vvst_add,
#define FLOAT_SLOTS_sk &&op_g_vvst_sub, &&op_g_vvst_mul, &&op_g_vvst_div,
#define FLOAT_SLOTS_vvst &&op_g_svst_add, &&op_g_svst_sub, &&op_g_svst_mul,
#define FLOAT_SLOTS_vkst &&op_g_svst_div, &&op_g_vvc_add, &&op_g_vvc_sub,
#define FLOAT_SLOTS_svst &&op_g_vvc_mul, &&op_g_vvc_div, &&op_g_svc_add,
#define FLOAT_SLOTS_skst &&op_g_svc_sub, &&op_g_svc_mul, &&op_g_svc_div,
#define FLOAT_SLOTS_sst &&op_f_sst_bor, &&op_f_sst_bor, &&op_f_sst_bor,
#define FUSED_ARITH_ROW(form) MORVITH_FUSED_ARITH_OPS(FUSED_ARITH_LABEL, form)
#define FUSED_COMPARE_LABEL(form, name, opcode) &&op_c_##form##_##name,
#define FUSED_COMPARE_ROW(form) MORVITH_FUSED_COMPARE_OPS(FUSED_COMPARE_LABEL, form)
  // Every opcode byte has an entry, so dispatch needs no range check: the compiler's opcodes
  // 0 .. 65, unknown up to the fused instructions, which run from kFusedArithBase.
  static void* const kTable[256] = {
      MORVITH_VM_HANDLERS(MORVITH_VM_LABEL)
      &&op_fused_index_const, &&op_fused_index_const_store, &&op_fused_elem_update,
      &&op_fused_elem_update_product, &&op_fused_elem_store, &&op_fused_elem_copy,
      &&op_fused_elem_pair, &&op_fused_elem_compare,
      &&op_k_add, &&op_k_sub, &&op_k_mul, &&op_k_div,
      &&op_kst_add, &&op_kst_sub, &&op_kst_mul, &&op_kst_div,
      MORVITH_FUSED_COMPARE_OPS(FUSED_COMPARE_LABEL, sv)
      MORVITH_FUSED_COMPARE_OPS(FUSED_COMPARE_LABEL, sk)
      &&op_fused_const_local, &&op_fused_var_local, &&op_fused_index_offset,
      &&op_fused_index_offset_store, &&op_fused_index_stack, &&op_fused_mul_add_store,
      MORVITH_FUSED_ARITH_FORMS(FUSED_ARITH_ROW)
      MORVITH_FUSED_COMPARE_FORMS(FUSED_COMPARE_ROW)
      &&op_fused_step, &&op_fused_step_jump, &&op_fused_index, &&op_fused_index_store,
      &&op_fused_field, &&op_fused_field_update, &&op_fused_field_update_product,
      &&op_fused_field_pair, &&op_fused_len, &&op_fused_return_var, &&op_fused_method_call,
      &&op_fused_method_field, &&op_fused_paired_call, &&op_fused_method_get, &&op_fused_append,
      &&op_fused_field_local, &&op_fused_field_compare, &&op_fused_field_store,
      &&op_fused_field_update_field, &&op_fused_elem_pair_branch, &&op_fused_swap_offset,
      &&op_fused_dot_step, &&op_fused_compare_and, &&op_fused_compare_and,
      &&op_fused_elem_store_arith, &&op_fused_store_pair, &&op_fused_op_store,
      &&op_fused_elem_test, &&op_run_end, U1
  };
  static_assert(kRunEndOp == 254);
  static_assert(kFusedGlobalCall == 47 && kFusedBorrowedCall == 48 && kFusedLocalCall == 49 &&
                kFusedVarElem == 51 && kFusedModuleRead == 54 && kFusedStoreJump == 55 &&
                kFusedSwap == 57);
  static_assert(kFusedLowBase == 66 && kFusedConstArith == 66 + 8 &&
                kFusedCompareVar == kFusedConstArith + 8 && kFusedConstLocal == 66 + 28 &&
                kFusedLowLimit == 66 + 34 && kFusedArithBase == 66 + 34);
  static_assert(kFusedLimit == kRunEndOp);
  static_assert(FloatArithOpcode(kFloatVV, 0) == kFusedArithBase + 7 &&
                FloatArithOpcode(kFloatSVSt, 3) == kFusedArithBase + 5 * kFusedArithOps + 7 &&
                FloatArithOpcode(kFloatVVChain, 0) == kFusedArithBase + 5 * kFusedArithOps + 8 &&
                FloatArithOpcode(kFloatSVChain, 3) == kFusedArithBase + 7 * kFusedArithOps + 9);
#undef U1
#undef U5
#undef FUSED_ARITH_LABEL
#undef FUSED_ARITH_LABEL_add
#undef FUSED_ARITH_LABEL_sub
#undef FUSED_ARITH_LABEL_mul
#undef FUSED_ARITH_LABEL_div
#undef FUSED_ARITH_LABEL_mod
#undef FUSED_ARITH_LABEL_band
#undef FUSED_ARITH_LABEL_bor
#undef FUSED_ARITH_LABEL_bxor
#undef FUSED_ARITH_LABEL_shl
#undef FUSED_ARITH_LABEL_shr
#undef FLOAT_SLOTS_vv
#undef FLOAT_SLOTS_vk
#undef FLOAT_SLOTS_sv
#undef FLOAT_SLOTS_sk
#undef FLOAT_SLOTS_vvst
#undef FLOAT_SLOTS_vkst
#undef FLOAT_SLOTS_svst
#undef FLOAT_SLOTS_skst
#undef FLOAT_SLOTS_sst
#undef FUSED_ARITH_ROW
#undef FUSED_COMPARE_LABEL
#undef FUSED_COMPARE_ROW
  static_assert(sizeof(Opcode) == 1);
#undef MORVITH_VM_LABEL
#endif

  // The running frame's code, operand floor and constants are read from its record, not copied
  // into locals: the loop's locals beyond these few would live in stack memory anyway. Its local
  // slots (frame->base, read by nearly every handler) are kept in `base`, set wherever `frame`
  // changes (the value stack never moves, and a frame's record keeps its base while it runs).
  CallFrame* frame;
  Value* base = nullptr;
  // The record of the frame above stopFp: a return from it leaves the loop.
  CallFrame* const stopAbove = frames_.data() + (stopFp + 1);
  const Instruction* ip;
  Value* sp = sp_;
  // The opcode of the generic handlers that serve several (binary, compare, eq, and_or, unary,
  // slow, unknown): read from the code (ip[-1]) on their entry from dispatch, which does not keep
  // it; set before the jump by a fused instruction falling back to one of them, or by a handler
  // passing its instruction on (to binary_with_op, slow_with_op). Its operand is read from the
  // code (ip[-1]) where a handler needs it.
  Opcode inOp;
  // Instructions run in a straight line are counted when control leaves the line (a jump,
  // return or exit): the count is exact without an increment per instruction. `counted` holds
  // the bytes of code of the lines left so far, less the address where the current line began,
  // so counted + ip is the count (in bytes) up to ip; leaving a line for another adds the
  // difference of the two addresses. A call leaves `counted` as it is: each frame the loop
  // entered above lineBase still owes its caller's saved ip less its own code's start, which its
  // return settles by adding its ip less its code's start (the caller's part cancels, as the
  // caller goes on from its saved ip), and FLUSH by walking those frames.
  intptr_t counted = 0;
  CallFrame* lineBase;
  int64_t pool = 0;
  // A comparison's Boolean on its way to compare_join or answer_comparison (one shared copy of
  // each tail).
  bool joined = false;
  int64_t cacheHits = 0;
  int64_t calls = 0;  // frames pushed inline (total calls and frame-pool hits)
  int callArgs;       // the argument count CALL works with
#if MORVITH_VM_COMPUTED_GOTO
  uint32_t nextOp;  // the opcode dispatch_next jumps for
  // The callee slot of the method the method field read just put in place, with the receiver
  // beneath the arguments (see op_fused_method_field); the CALL that calls it is reached only
  // through the read, on a straight line.
  const Value* methodCallee = nullptr;
  // The global slot a method read by METHOD_INTO_TOP came from through the function cache's
  // hit, or null.
  GlobalSlot* methodSlot = nullptr;
#endif

// Enters frame f, made outside the loop (its floor and constants set here), or one the loop left
// for a call (RESUME_FRAME_AT: the record is as the loop left it).
#define LOAD_FRAME_AT(f)                                   \
  do {                                                     \
    frame = (f);                                           \
    base = frame->base;                                    \
    frame->floor = base + frame->slots;                    \
    frame->consts = frame->unit->constants;                \
    ip = frame->ip;                                        \
    LINE_START();                                          \
  } while (0)
#define RESUME_FRAME_AT(f)                                 \
  do {                                                     \
    frame = (f);                                           \
    base = frame->base;                                    \
    ip = frame->ip;                                        \
    LINE_START();                                          \
  } while (0)
#define LOAD_FRAME() LOAD_FRAME_AT(&frames_[fp_])
// LOAD_FRAME for a frame the loop goes back to from one above lineBase, whose line goes on.
#define LOAD_FRAME_OWED()                                  \
  do {                                                     \
    frame = &frames_[fp_];                                 \
    base = frame->base;                                    \
    frame->floor = base + frame->slots;                    \
    frame->consts = frame->unit->constants;                \
    ip = frame->ip;                                        \
  } while (0)
// LOAD_FRAME for the frame a call outside the loop pushed above this one: owing, as the loop's
// own calls leave theirs, its caller's saved ip less its code's start (its ip is that start).
#define ENTER_PUSHED_FRAME()                               \
  do {                                                     \
    LOAD_FRAME_OWED();                                     \
    counted += AT(frame->code) - AT(ip);                   \
  } while (0)
#define AT(p) reinterpret_cast<intptr_t>(p)
// ip begins a line; the line at ip ends (for another frame's); control goes from ip to t.
#define LINE_START() counted -= AT(ip)
#define LINE_END() counted += AT(ip)
#define JUMP_TO(t)                   \
  do {                               \
    const Instruction* to_ = (t);    \
    counted += AT(ip) - AT(to_);     \
    ip = to_;                        \
  } while (0)
// The end of the current frame's code (its run form's end mark).
#define END (frame->end)
#define SAVE()    \
  do {            \
    frame->ip = ip; \
    sp_ = sp;     \
  } while (0)
#define FLUSH()                                                           \
  do {                                                                    \
    if (mode == LoopMode::kRun) {                                         \
      perf_.instructionsExecuted +=                                       \
          (counted + AT(ip) + CallsOwed(lineBase, frame)) /               \
          static_cast<intptr_t>(sizeof(Instruction));                     \
    }                                                                     \
    counted = -AT(ip);                                                    \
    lineBase = frame;                                                     \
    perf_.poolHits += pool;                                               \
    fcacheCounters_.hits += cacheHits;                                    \
    fcacheCounters_.accessSum += cacheHits;                               \
    perf_.functionCacheHits += cacheHits;                                 \
    perf_.totalCalls += calls;                                            \
    perf_.framePoolHits += calls;                                         \
    pool = 0;                                                             \
    cacheHits = 0;                                                        \
    calls = 0;                                                            \
  } while (0)
  // Reports the failure of the instruction just fetched.
#define FAIL_WITH(...)                                     \
  do {                                                     \
    SetError(error_, __VA_ARGS__);                         \
    goto failed;                                           \
  } while (0)
#define FAIL_FORMAT(...)                                   \
  do {                                                     \
    SetFormattedError(error_, __VA_ARGS__);                \
    goto failed;                                           \
  } while (0)
#define FAILED_SLOW() goto failed_slow
// After a builtin called from the loop (state saved): its failure, a HALT inside code it ran
// (sortBy), which removed this frame, or the next instruction.
#define FINISH_BUILTIN(outcome)                          \
  do {                                                   \
    if ((outcome) == CallOutcome::kError) FAILED_SLOW(); \
    if (fp_ < frame - frames_.data()) {                  \
      goto leave_loop;                                   \
    }                                                    \
    sp = sp_;                                            \
    DISPATCH();                                          \
  } while (0)
#if MORVITH_VM_COMPUTED_GOTO
// Past the last instruction, the run form's end mark (kRunEndOp) leads to off_end. The opcode is
// not kept: the few handlers that read it take it from ip[-1] (see inOp). The opcode is read
// before ip moves on: with `(ip++)->Op` g++ kept the old ip in a register at every dispatch, an
// instruction each time for nothing. Every dispatch goes through the one jump at dispatch_next,
// which g++ copies back into each handler late: the table read then sits right by the jump and
// becomes part of it. With a jump per handler, g++ merged them all into one early anyway, and the
// register moves it put after each table read kept the read apart (`mov (table,op,8),%rdx; ...;
// jmp *%rdx`), an instruction more at a third of the handlers.
#define DISPATCH()                                            \
  do {                                                        \
    nextOp = static_cast<uint8_t>(ip->Op);                    \
    ++ip;                                                     \
    goto dispatch_next;                                       \
  } while (0)
#else
#define DISPATCH()                 \
  do {                             \
    if (ip >= END) goto off_end;   \
    inOp = (ip++)->Op;             \
    GOTO_HANDLER();                \
  } while (0)
#endif
#if MORVITH_VM_COMPUTED_GOTO
#define GOTO_HANDLER()                                     \
  do {                                                     \
    goto* kTable[static_cast<uint8_t>(inOp)];             \
  } while (0)
#else
#define GOTO_HANDLER() goto dispatch_switch
#endif
// To the handler of inOp, set at run time to an operator or an opcode whose handler reads no
// inOp: op_binary's operators enter it past its read of the opcode.
#define GOTO_OPERATOR()                       \
  do {                                        \
    if (TakenByBinary(inOp)) goto binary_with_op; \
    GOTO_HANDLER();                           \
  } while (0)
// A comparison directly followed by JUMP_IF_FALSE (every `if` and loop test) branches at once:
// the two instructions run as one, and are counted as two, without pushing and popping the
// boolean in between.
#define BRANCH_IF_JUMP_FOLLOWS(res)                                                  \
  do {                                                                               \
    if (ip->Op == Opcode::kJumpIfFalse) {                                            \
      sp -= 2;                                                                       \
      ++pool;                                                                        \
      int32_t offset = (ip++)->Operand;                                              \
      if (!(res)) {                                                                  \
        int64_t target = (ip - frame->code) + offset;                                \
        if (target < 0 || target >= END - frame->code) {                             \
          FAIL_FORMAT("jump target {} out of range [0, {})", target,                 \
                      END - frame->code);                                            \
        }                                                                            \
        JUMP_TO(frame->code + target);                                               \
        DISPATCH();                                                                  \
      }                                                                              \
      DISPATCH();                                                                    \
    }                                                                                \
  } while (0)
// A comparison's answer: taken at once by a JUMP_IF_FALSE right after it, else left in the left
// operand's slot (sp[-2]) as a Boolean; one shared copy of the tail (answer_comparison).
#define ANSWER_COMPARISON(res) \
  do {                         \
    joined = (res);            \
    goto answer_comparison;    \
  } while (0)
// A comparison's Boolean `res` with no branch right after it, when the AND or OR at `next`
// follows with a Boolean beneath: joined to it at once (counted as that instruction too, with its
// pool hit), and a JUMP_IF_FALSE after that taken here. Otherwise the caller pushes `res`.
#define JOIN_TO_AND_OR(next, res)                                                         \
  if (((next)->Op == Opcode::kAnd || (next)->Op == Opcode::kOr) && sp > frame->floor &&   \
      sp[-1].tag() == Value::Tag::kBoolean) {                                            \
    bool both =                                                                          \
        (next)->Op == Opcode::kAnd ? sp[-1].asBoolean() && (res) : sp[-1].asBoolean() || (res); \
    pool += 2;                                                                           \
    ip = (next) + 1;                                                                     \
    if (ip->Op == Opcode::kJumpIfFalse) {                                                \
      --sp;                                                                              \
      FINISH_BRANCH(2, both);                                                            \
    }                                                                                    \
    sp[-1] = Value::Boolean(both);                                                       \
    DISPATCH();                                                                          \
  }

// The Boolean of a fused test whose own instructions end n after ip: branched on by the
// JUMP_IF_FALSE that follows (counted with its pool hit), joined to a Boolean beneath by a
// following AND or OR, or pushed.
#define BRANCH_JOIN_OR_PUSH(n, res)                 \
  {                                                \
    const Instruction* next = ip + (n);            \
    if (next->Op == Opcode::kJumpIfFalse) {        \
      ++pool;                                      \
      FINISH_BRANCH((n) + 2, res);                 \
    }                                              \
    JOIN_TO_AND_OR(next, res);                     \
    new (sp++) Value(Value::Boolean(res));         \
    ++pool;                                        \
    FINISH((n) + 1);                               \
  }

#define NEED(n) \
  if (sp - frame->floor < (n)) FAIL_WITH(kUnderflow)
#define PUSH_CHECK() \
  if (sp >= stackLimit_)                                                                   \
  FAIL_FORMAT("stack overflow: maximum stack size exceeded (limit: {})", kMaxStackSize)

  if (fp_ <= stopFp) return true;
  LOAD_FRAME();
  lineBase = frame;
  DISPATCH();
#if MORVITH_VM_COMPUTED_GOTO
dispatch_next:
  goto* kTable[nextOp];
#endif

#if !MORVITH_VM_COMPUTED_GOTO
dispatch_switch:
  switch (static_cast<uint8_t>(inOp)) {
#define MORVITH_VM_CASE(n, name) \
  case n:                        \
    goto op_##name;
    MORVITH_VM_HANDLERS(MORVITH_VM_CASE)
#undef MORVITH_VM_CASE
    default:
      goto op_unknown;
  }
#endif

op_load_const : {
  const UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) >= u->nconst) [[unlikely]] {
    FAIL_FORMAT("constant index {} out of range [0, {})", ip[-1].Operand, u->nconst);
  }
  PUSH_CHECK();
  new (sp++) Value(u->constants[ip[-1].Operand]);
  DISPATCH();
}

op_load_var : {
  {
    int32_t s = ip[-1].Operand;
    if (static_cast<uint64_t>(static_cast<int64_t>(s)) < static_cast<uint64_t>(frame->slots) &&
        sp < stackLimit_) [[likely]] {
      // A value in a frame slot (not a cell, not unwritten): one range test, one copy.
      const Value* local = base + s;
      if (static_cast<uint8_t>(local->tag()) < static_cast<uint8_t>(Value::Tag::kObject)) {
        new (sp++) Value(*local);
        DISPATCH();
      }
      if (local->tag() == Value::Tag::kObject &&
          local->asObject()->kind() != value::ObjectKind::kCell) [[likely]] {
        new (sp++) Value(*local);
        DISPATCH();
      }
    }
  }
  // The slot number and the frame's slot count are read again for the rare paths below: with the
  // fast path's copies kept for them, g++ spent register moves on them at every read of a local.
  // The empty asm stops it from reusing the fast path's reads (ip and frame are unchanged).
  asm volatile("" : "+r"(ip), "+r"(frame));
  int32_t s = ip[-1].Operand;
  const Value* slot;
  if (s >= 0) {
    if (s >= frame->slots) FAIL_FORMAT("local variable index {} out of range", s);
    slot = base + s;
    if (s >= frame->fn->localCount && IsEmptySlot(*slot)) {
      // A compiler-internal variable read before its first store, named as the code names it.
      FAIL_FORMAT("local variable index {} out of range",
                  frame->fn->instructions[(ip - frame->code) - 1].Operand);
    }
  } else {
    slot = nullptr;
    for (auto& [k, v] : frame->internals) {
      if (k == s) {
        slot = &v;
        break;
      }
    }
    if (!slot) FAIL_FORMAT("local variable index {} out of range", s);
  }
  PUSH_CHECK();
  if (slot->isObject()) {
    if (const value::Cell* cell = slot->as<value::Cell>()) {
      Value content = cell->Get();
      if (IsEmptySlot(content)) {
        FAIL_FORMAT("uninitialized local variable at index {}", s);
      }
      new (sp++) Value(std::move(content));
      DISPATCH();
    }
  } else if (IsEmptySlot(*slot)) {
    FAIL_FORMAT("uninitialized local variable at index {}", s);
  }
  new (sp++) Value(*slot);
  DISPATCH();
}

op_store_var : {
  int32_t s = ip[-1].Operand;
  NEED(1);
  Value* slot;
  if (s >= 0) {
    if (s >= frame->slots) {
      --sp;
      *sp = Value();
      FAIL_FORMAT("local variable index {} out of range", s);
    }
    slot = base + s;
  } else {
    slot = nullptr;
    for (auto& [k, v] : frame->internals) {
      if (k == s) {
        slot = &v;
        break;
      }
    }
    if (!slot) {
      frame->extras = true;
      frame->entered = nullptr;  // entered again, the record is written afresh and emptied
      frame->internals.emplace_back(s, std::move(*--sp));
      DISPATCH();
    }
  }
  if (value::Cell* cell = slot->as<value::Cell>()) {
    cell->Set(std::move(*--sp));
  } else {
    if (slot->isObject()) {
      *slot = std::move(*--sp);
    } else {
      new (slot) Value(std::move(*--sp));  // an inline value needs no release
    }
  }
  if (ip->Op == Opcode::kPop && sp > frame->floor) {
    // `i++` stores the new value and pops the old one: both at once (counted as two).
    ++ip;
    (--sp)->reset();
  }
  DISPATCH();
}

// The global slot the current instruction's name operand stands for (resolved once per unit).
#define RESOLVE_GLOBAL(g)                                                                       \
  do {                                                                                          \
    UnitView* u = frame->unit;                                                                  \
    if (static_cast<uint32_t>(ip[-1].Operand) >= u->nnames) [[unlikely]] {                      \
      FAIL_FORMAT("name index {} out of range [0, {})", ip[-1].Operand, u->slots.size()); \
    }                                                                                           \
    g = u->slots[ip[-1].Operand];                                                                   \
    if (!g) g = resolveName(u, ip[-1].Operand);                                                     \
  } while (0)

op_load_global : {
  UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) >= u->nnames) [[unlikely]] {
    FAIL_FORMAT("name index {} out of range [0, {})", ip[-1].Operand, u->slots.size());
  }
  GlobalSlot* g = u->slots[ip[-1].Operand];
  if (!g) [[unlikely]] g = resolveName(u, ip[-1].Operand);
  PUSH_CHECK();
  if (GlobalTable* home = u->home.get()) [[unlikely]] {
    if (!home->Read(g, *sp)) FAIL_FORMAT("undefined global variable: {}", g->name);
    ++sp;
    DISPATCH();
  }
  if (!globals_->shared()) [[likely]] {
    // A cached callable read again unchanged: readGlobal's hit, with the shared counters
    // batched until the loop exits. (resolveName made the cache entry of every slot a unit of
    // this table names.)
    FunctionCacheEntry& e = fcache_[g->id];
    if (e.version == g->version) {
      e.lastAccess = ++fcacheTick_;
      ++e.accessCount;
      ++cacheHits;
      CopyInto(sp++, g->value);
      DISPATCH();
    }
    if (!e.cached() && g->defined) {
      // A variable, constant or module name: readGlobal's miss that caches nothing.
      value::ObjectKind kind = g->value.kind();
      if (kind != value::ObjectKind::kCompiledFunction && kind != value::ObjectKind::kClosure &&
          kind != value::ObjectKind::kBuiltinFunction) {
        ++fcacheCounters_.misses;
        CopyInto(sp++, g->value);
        DISPATCH();
      }
    }
  } else if (g->id < sharedReads_.size()) {
    // Tasks share the table: readShared's and readGlobal's hit inline, for a cached callable
    // whose slot still holds this machine's copy.
    const SharedRead& kept = sharedReads_[g->id];
    FunctionCacheEntry& e = fcache_[g->id];
    if (e.version == kept.version && kept.version == GlobalTable::StoredVersion(g)) {
      e.lastAccess = ++fcacheTick_;
      ++e.accessCount;
      ++cacheHits;
      CopyInto(sp++, kept.value);
      DISPATCH();
    }
  }
  if (!readGlobal(g, *sp)) FAIL_FORMAT("undefined global variable: {}", g->name);
  ++sp;
  DISPATCH();
}

op_store_global : {
  GlobalSlot* g;
  RESOLVE_GLOBAL(g);
  NEED(1);
  Value v = std::move(*--sp);
  if (GlobalTable* home = frame->unit->home.get()) [[unlikely]] {
    home->Store(g, std::move(v));
    DISPATCH();
  }
  if (g->name == "init") {
    if (auto* fn = v.as<CompiledFunction>()) initFuncs_.emplace_back(fn);
  }
  storeGlobal(g, std::move(v));
  DISPATCH();
}

op_closure : {
  SAVE();
  if (!makeClosure(*frame, ip[-1].Operand, ip[-1].CacheLayout)) FAILED_SLOW();
  sp = sp_;
  DISPATCH();
}

// A frame without a closure (hasClosure false) holds a null one, so the closure's test comes
// first and the failure tells the two apart. A negative index converts to one past any size.
op_get_free : {
  Closure* c = frame->closure;
  if (!c || static_cast<size_t>(ip[-1].Operand) >= c->free.size()) {
    if (!frame->hasClosure) FAIL_WITH("OpGetFree: current frame has no closure");
    FAIL_FORMAT("OpGetFree: free variable index {} out of bounds", ip[-1].Operand);
  }
  PUSH_CHECK();
  const Value& entry = c->free[ip[-1].Operand];
  if (const value::Cell* cell = entry.as<value::Cell>()) {
    if (!value::ConcurrentUse()) [[likely]] {
      const Value& held = cell->GetUnshared();
      if (IsEmptySlot(held)) {
        FAIL_FORMAT("uninitialized free variable at index {}", ip[-1].Operand);
      }
      CopyIntoUnshared(sp++, held);
      DISPATCH();
    }
    Value content = cell->Get();
    if (IsEmptySlot(content)) {
      FAIL_FORMAT("uninitialized free variable at index {}", ip[-1].Operand);
    }
    new (sp++) Value(std::move(content));
  } else {
    new (sp++) Value(entry);
  }
  DISPATCH();
}

op_set_free : {
  Closure* c = frame->closure;
  if (!c || static_cast<size_t>(ip[-1].Operand) >= c->free.size()) {
    if (!frame->hasClosure) FAIL_WITH("OpSetFree: current frame has no closure");
    FAIL_FORMAT("OpSetFree: free variable index {} out of bounds", ip[-1].Operand);
  }
  if (sp <= frame->floor) FAIL_WITH("OpSetFree: failed to pop value: ", kUnderflow);
  Value& entry = c->free[ip[-1].Operand];
  if (value::Cell* cell = entry.as<value::Cell>()) {
    if (!value::ConcurrentUse()) [[likely]] {
      cell->SetUnshared(std::move(*--sp));
    } else {
      cell->Set(std::move(*--sp));
    }
  } else {
    entry = std::move(*--sp);
  }
  DISPATCH();
}

// Two integers or two floats (inline values: nothing to release) stay in the loop; every other
// pair takes the general operator.
#define ARITHMETIC_FAST_PATH(opcode, intOp, floatOp, other)                        \
  {                                                                                \
    NEED(2);                                                                       \
    Value& l = sp[-2];                                                             \
    const Value& r = sp[-1];                                                       \
    if (l.isInteger() && r.isInteger()) {                                          \
      new (&l) Value(Value::Integer(value::intOp(l.asInteger(), r.asInteger())));  \
      --sp;                                                                        \
      ++pool;                                                                      \
      DISPATCH();                                                                  \
    }                                                                              \
    if (l.isFloat() && r.isFloat()) {                                              \
      new (&l) Value(Value::Float(l.asFloat() floatOp r.asFloat()));               \
      --sp;                                                                        \
      ++pool;                                                                      \
      DISPATCH();                                                                  \
    }                                                                              \
    inOp = Opcode::opcode;                                                         \
    goto other;                                                                    \
  }

op_add:
  ARITHMETIC_FAST_PATH(kAdd, WrapAdd, +, add_strings)
op_sub:
  ARITHMETIC_FAST_PATH(kSub, WrapSub, -, binary_with_op)
op_mul:
  ARITHMETIC_FAST_PATH(kMul, WrapMul, *, binary_with_op)
#undef ARITHMETIC_FAST_PATH

// Two strings: the left one grows in place when nothing else can see it (see StoredBackInto);
// every other pair takes the general operator.
add_strings : {
  value::String* a = sp[-2].as<value::String>();
  const value::String* b = sp[-1].as<value::String>();
  if (!a || !b) goto binary_with_op;
  if (a != b &&
      (a->refCount() == 1 ||
       (a->refCount() == 2 &&
        StoredBackInto(frame->fn->instructions.data() + (ip - frame->code),
                       frame->fn->instructions.data() + frame->fn->instructions.size(), base,
                       frame->fn->localCount, a)))) {
    {
      value::Ref<value::String> res = a->AppendUnshared(b->view());
      sp[-1].reset();
      if (res.get() != a) sp[-2] = Value(std::move(res));
    }
    --sp;
    DISPATCH();
  }
  ConcatOnStack(sp, frame->fn->instructions.data() + (ip - frame->code),
                frame->fn->instructions.data() + frame->fn->instructions.size(), base,
                frame->fn->localCount, frame->consts, frame->unit->nconst);
  --sp;
  DISPATCH();
}

op_compare : {
  inOp = ip[-1].Op;
  NEED(2);
  Value& l = sp[-2];
  const Value& r = sp[-1];
  if (l.isFloat() && r.isFloat()) {
    // IEEE comparisons are false with a NaN operand, as BinaryOp's are.
    bool res = Ordered(inOp, l.asFloat(), r.asFloat());
    ANSWER_COMPARISON(res);
  }
  if (l.isInteger() && r.isInteger()) {
    bool res = Ordered(inOp, l.asInteger(), r.asInteger());
    ANSWER_COMPARISON(res);
  }
  {
    bool res;
    if (l.isObject() && r.isObject() && OrderStrings(inOp, l, r, res)) {
      l.reset();
      sp[-1].reset();
      ANSWER_COMPARISON(res);
    }
  }
  goto binary_with_op;
}

op_eq : {
  inOp = ip[-1].Op;
  NEED(2);
  Value& l = sp[-2];
  Value& r = sp[-1];
  if (l.isInteger() && r.isInteger()) {
    bool eq = l.asInteger() == r.asInteger();
    if (inOp == Opcode::kNeq) eq = !eq;
    ANSWER_COMPARISON(eq);
  }
  if (l.isNull() || r.isNull()) {
    // `x == None`: equal only to None (as ValuesEqual says), branching at once like integers.
    bool eq = l.tag() == r.tag();
    if (inOp == Opcode::kNeq) eq = !eq;
    l.reset();
    r.reset();
    ANSWER_COMPARISON(eq);
  }
  if (l.tag() == Value::Tag::kBoolean && r.tag() == Value::Tag::kBoolean) {
    // `seen[k] == false`: two Booleans, nothing to release.
    bool eq = l.asBoolean() == r.asBoolean();
    if (inOp == Opcode::kNeq) eq = !eq;
    ANSWER_COMPARISON(eq);
  }
  bool eq = value::ValuesEqual(l, r);
  if (inOp == Opcode::kNeq) eq = !eq;
  r = Value();
  l = Value::Boolean(eq);
  --sp;
  ++pool;
  DISPATCH();
}

// Entered from dispatch for its own operators, at binary_with_op with inOp set.
op_binary:
  inOp = ip[-1].Op;
binary_with_op : {
  NEED(2);
  static constexpr value::BinaryOperator kOps[] = {
      value::BinaryOperator::kAdd,        value::BinaryOperator::kSub,
      value::BinaryOperator::kMul,        value::BinaryOperator::kDiv,
      value::BinaryOperator::kMod,        value::BinaryOperator::kPow,
      value::BinaryOperator::kFloorDiv,   value::BinaryOperator::kAdd /*16 NEG*/,
      value::BinaryOperator::kAdd /*17 NOT*/, value::BinaryOperator::kBitAnd,
      value::BinaryOperator::kBitOr,      value::BinaryOperator::kBitXor,
      value::BinaryOperator::kAdd /*21 BIT_NOT*/, value::BinaryOperator::kLeftShift,
      value::BinaryOperator::kRightShift, value::BinaryOperator::kEq,
      value::BinaryOperator::kNeq,        value::BinaryOperator::kLt,
      value::BinaryOperator::kGt,         value::BinaryOperator::kLte,
      value::BinaryOperator::kGte,        value::BinaryOperator::kAnd,
      value::BinaryOperator::kOr,
  };
  value::BinaryOperator op = kOps[static_cast<int>(inOp) - static_cast<int>(Opcode::kAdd)];
  {
    Value& l = sp[-2];
    const Value& r = sp[-1];
    if (l.isInteger() && r.isInteger()) {
      int64_t out;
      if (value::IntegerArithmetic(op, l.asInteger(), r.asInteger(), out)) {
        new (&l) Value(Value::Integer(out));
        --sp;
        ++pool;
        DISPATCH();
      }
    } else {
      // Floats, or a float and an integer, under + - * / (a float result, as BinaryOp gives).
      Value res;
      if (value::BinaryOperator::kAdd <= op && op <= value::BinaryOperator::kDiv &&
          FusedArithAny(inOp, l, r, res)) {
        new (&l) Value(res);
        --sp;
        ++pool;
        DISPATCH();
      }
    }
  }
  // The operands stay in their slots until the result replaces them: a computed goto leaves
  // a scope without running destructors, so no local may still own a value at DISPATCH.
  value::OpResult res = value::BinaryOp(op, sp[-2], sp[-1]);
  sp[-1].reset();
  if (!res) {
    (--sp)[-1].reset();
    --sp;
    FAIL_WITH(std::move(res.error()));
  }
  if (!res->isObject()) ++pool;
  sp[-2] = std::move(*res);
  --sp;
  DISPATCH();
}

// Two numbers (a float and an integer included); every other case (a zero divisor included)
// takes the general operator.
op_div : {
  NEED(2);
  {
    Value res;
    if (FusedArith<Opcode::kDiv>(sp[-2], sp[-1], res)) {
      new (&sp[-2]) Value(res);
      --sp;
      ++pool;
      DISPATCH();
    }
  }
  inOp = Opcode::kDiv;
  goto binary_with_op;
}

// `a and b`, `a or b`: both operands are evaluated; a JUMP_IF_FALSE right after (a condition)
// branches at once.
op_and_or : {
  inOp = ip[-1].Op;
  NEED(2);
  if (sp[-2].tag() == Value::Tag::kBoolean && sp[-1].tag() == Value::Tag::kBoolean) [[likely]] {
    // Two Booleans (`free[r] and diag[c + r]`): nothing to release.
    bool res = inOp == Opcode::kAnd ? sp[-2].asBoolean() && sp[-1].asBoolean()
                                    : sp[-2].asBoolean() || sp[-1].asBoolean();
    ANSWER_COMPARISON(res);
  }
  bool res = inOp == Opcode::kAnd ? FastTruthy(sp[-2]) && FastTruthy(sp[-1])
                                   : FastTruthy(sp[-2]) || FastTruthy(sp[-1]);
  if (sp[-1].isObject()) sp[-1].reset();
  if (sp[-2].isObject()) sp[-2].reset();
  ANSWER_COMPARISON(res);
}

op_not : {
  NEED(1);
  Value& v = sp[-1];
  v = Value::Boolean(FastFalsy(v));
  ++pool;
  DISPATCH();
}

// The Boolean `joined` of a comparison of the two values on top (ANSWER_COMPARISON).
answer_comparison : {
  BRANCH_IF_JUMP_FOLLOWS(joined);
  new (&sp[-2]) Value(Value::Boolean(joined));
  --sp;
  ++pool;
  DISPATCH();
}

op_unary : {
  inOp = ip[-1].Op;
  NEED(1);
  value::OpResult res = value::UnaryOp(
      inOp == Opcode::kNeg ? value::UnaryOperator::kNeg : value::UnaryOperator::kBitNot, sp[-1]);
  if (!res) {
    (--sp)->reset();
    FAIL_WITH(std::move(res.error()));
  }
  ++pool;
  sp[-1] = std::move(*res);  // the operand is released here, not left to a skipped destructor
  DISPATCH();
}

// Moves to the current jump's target (relative operand), which must lie inside the code.
#define TAKE_JUMP()                                                                      \
  do {                                                                                   \
    int64_t target = (ip - frame->code) + ip[-1].Operand;                                \
    if (target < 0 || target >= END - frame->code) {                                     \
      FAIL_FORMAT("jump target {} out of range [0, {})", target, END - frame->code);    \
    }                                                                                    \
    JUMP_TO(frame->code + target);                                                       \
  } while (0)

// A loop's back-edge is always a JUMP (the compiler's conditional jumps all go forward), so the
// safepoint poll of loops is here and in op_fused_step_jump. A forward JUMP polls too: cheaper
// than telling the two apart.
op_jump : {
  TAKE_JUMP();
  MORVITH_SAFEPOINT();
  DISPATCH();
}

op_jump_if_false : {
  NEED(1);
  Value& cond = *--sp;
  bool taken = FastFalsy(cond);
  cond.reset();
  if (taken) {
    TAKE_JUMP();
    DISPATCH();
  }
  DISPATCH();
}

op_jump_if_true : {
  NEED(1);
  Value& cond = *--sp;
  bool taken = !FastFalsy(cond);
  cond.reset();
  if (taken) {
    TAKE_JUMP();
    DISPATCH();
  }
  DISPATCH();
}

// A frame record entered again drops what its last call left in it (internal values and
// deferred calls), which only some calls make.
#define DROP_FRAME_EXTRAS()            \
  do {                                 \
    if (frame->extras) [[unlikely]] {  \
      frame->internals.clear();        \
      frame->defers.clear();           \
      frame->extras = false;           \
    }                                  \
  } while (0)
// A new frame's slots past its arguments, from sp up to its floor, made empty slots by their tag
// alone: they lie above sp, where no slot holds an object, and an empty slot's payload is never
// read.
#define FILL_EMPTY_SLOTS(floor)                                                                \
  do {                                                                                         \
    Value* floor_ = (floor);                                                                   \
    while (sp < floor_) SetTagByte(sp++, EmptySlot().tag());                                   \
  } while (0)
// Enters a frame of fn (its run form rf) called from `callee`'s slot with its n arguments in
// place above it, the call counted and checked (setupCall and pushFrame's work inline): the
// slots past the arguments are filled and the frame's record set from what is at hand, its head
// copied from the run form's. Only a borrowed call leaves the record `entered`.
#define ENTER_FRAME(FN, RF, CLOSURE, CALLEE, N, BORROWED)                                      \
  do {                                                                                         \
    int64_t slots_ = (RF)->frameSlots;                                                         \
    ++calls;                                                                                   \
    FILL_EMPTY_SLOTS((CALLEE) + 1 + slots_);                                                   \
    frame->ip = ip;                                                                            \
    /* A function of the caller's own unit (the usual case) shares the caller's view of it. */ \
    UnitView* unit_ =                                                                          \
        (FN)->unit.get() == frame->unit->unit ? frame->unit : unitFor((FN)->unit.get());       \
    ++fp_;                                                                                     \
    ++frame;                                                                                   \
    static_cast<bytecode::FrameHead&>(*frame) = (RF)->head;                                    \
    ip = frame->code;                                                                          \
    if (!(BORROWED)) frame->entered = nullptr;                                                 \
    frame->closure = (CLOSURE);                                                                \
    frame->hasClosure = true;                                                                  \
    frame->base = base = (CALLEE) + 1;                                                         \
    frame->floor = (CALLEE) + 1 + slots_;                                                      \
    frame->resultSlot = (CALLEE);                                                              \
    frame->unit = unit_;                                                                       \
    frame->consts = unit_->constants;                                                          \
    DROP_FRAME_EXTRAS();                                                                       \
    DISPATCH();                                                                                \
  } while (0)
// The same for the frame record above this one when a borrowed call last entered it for the
// same function (its `entered`): the function's code, end, slot count, unit and constants are
// still in the record, so only what changes from call to call is written (hasClosure too is
// still set: only pushFrame, which clears `entered`, sets it otherwise). The record holds no
// internal values or deferred calls: whatever adds them clears `entered`.
#define REENTER_FRAME(CLOSURE, CALLEE, N)                                                      \
  do {                                                                                         \
    int64_t slots_ = frame[1].slots;                                                           \
    ++calls;                                                                                   \
    FILL_EMPTY_SLOTS((CALLEE) + 1 + slots_);                                                   \
    frame->ip = ip;                                                                            \
    ++fp_;                                                                                     \
    ++frame;                                                                                   \
    ip = frame->code;                                                                          \
    frame->closure = (CLOSURE);                                                                \
    frame->base = base = (CALLEE) + 1;                                                         \
    frame->floor = (CALLEE) + 1 + slots_;                                                      \
    frame->resultSlot = (CALLEE);                                                              \
    DISPATCH();                                                                                \
  } while (0)

op_call:
  callArgs = ip[-1].Operand;
#if MORVITH_VM_COMPUTED_GOTO
call_with_args:  // the fused calls' entry, with callArgs set
#endif
{
  int n = callArgs;
  if (static_cast<uint64_t>(static_cast<int64_t>(n)) >= static_cast<uint64_t>(sp - frame->floor))
      [[unlikely]] {
    if (n < 0 || sp - frame->floor < n) {
      FAIL_WITH("failed to pop argument: ", kUnderflow);
    }
    FAIL_WITH("failed to pop function: ", kUnderflow);
  }
  MORVITH_SAFEPOINT();
  {
    // A compiled function or closure called with exactly its parameters: setupCall and
    // pushFrame's work inline. Everything else (and every failure) takes setupCall.
    Value* callee = sp - n - 1;
    const CompiledFunction* fn = nullptr;
    Closure* closure = nullptr;
    int receiver = 0;  // 1 for a method bound to its receiver, which becomes argument 0
    if (static_cast<uint8_t>(callee->tag()) > static_cast<uint8_t>(Value::Tag::kObject))
        [[unlikely]] {
      // A borrowed callee whose paired call did not take it: called as the value it stands
      // for, with a reference of its own.
      if (IsBorrowedFunction(*callee)) {
        new (callee) Value(const_cast<CompiledFunction*>(BorrowedFunction(*callee)));
      } else if (IsBorrowedClosure(*callee)) {
        new (callee) Value(static_cast<value::Object*>(BorrowedClosure(*callee)));
      }
    }
    if (callee->isObject()) {
      value::Object* o = callee->asObject();
      value::ObjectKind kind = o->kind();
      if (kind == value::ObjectKind::kBoundMethod) {
        const Value& method = static_cast<BoundMethod*>(o)->Method;
        if (method.isObject()) {
          o = method.asObject();
          kind = o->kind();
          receiver = 1;
        }
      }
      if (kind == value::ObjectKind::kCompiledFunction) {
        fn = static_cast<const CompiledFunction*>(o);
      } else if (kind == value::ObjectKind::kClosure) {
        closure = static_cast<Closure*>(o);
        fn = closure->function.get();
      } else if (o == lenFn_ && !receiver && n == 1 && !value::ConcurrentUse()) {
        // len() of an array, map or string, counted as the builtin counts it.
        const Value& x = sp[-1];
        int64_t length = LengthOf(x);
        if (length >= 0) {
          // The argument (an object) and the builtin are dropped without Value::reset's call.
          value::Object* arg = x.asObject();
          new (--sp) Value();
          arg->release();
          o->release();
          new (callee) Value(Value::Integer(length));
          ++pool;
          DISPATCH();
        }
      } else if (o == appendFn_ && !receiver && n >= 2 && !value::ConcurrentUse() &&
                 ip->Op == Opcode::kStoreVar) {
        // `xs = append(xs, ...)` with the array held only by the argument and by the variable
        // the next instruction overwrites: the elements go in place (see appendInPlace), and
        // the store is done, since the variable already holds the array.
        int32_t s = ip->Operand;
        value::Array* a = callee[1].as<value::Array>();
        if (a && a->refCount() == 2 && s >= 0 && s < frame->fn->localCount &&
            base[s].isObject() && base[s].asObject() == a &&
            (a->Elements().capacity() - a->Elements().size() >= static_cast<size_t>(n - 1) ||
             RoomFor(*a, static_cast<size_t>(n - 1)))) {
          auto& elements = a->Elements();
          for (Value* p = callee + 2; p < sp; ++p) elements.push_back(std::move(*p));
          // Neither reference is the last: the variable holds the array, the global the builtin.
          new (callee + 1) Value();
          a->release();
          new (callee) Value();
          o->release();
          sp = callee;
          ++ip;
          DISPATCH();
        }
      } else if (kind == value::ObjectKind::kBuiltinFunction && o != appendFn_ &&
                 o != lenFn_ && (!receiver || sp < stackLimit_)) {
        // A builtin, module function or library method, called as setupCall would call it. A
        // method's receiver takes the callee's slot as argument 0, so nothing moves; the bound
        // method lives until the call returns.
        const auto& bf = *static_cast<const value::BuiltinFunction*>(o);
        if (bf.FloatForm() && n == 1 && !receiver && ip->Op == Opcode::kUnpackTuple &&
            ip->Operand == 2 && (sp[-1].isFloat() || sp[-1].isInteger())) {
          // `d, _ := math.Sqrt(x)`: the pair (f(x), null) goes straight into the two slots the
          // unpacking fills, which is done with it; or, when two stores into frame slots take
          // it apart, into those slots (`d, _ := math.Sqrt(dx * dx + dy * dy)`).
          Value r = bf.NumberResult(sp[-1]);
          o->release();  // the builtin (the global keeps it)
          if (ip[1].Op == Opcode::kStoreVar && ip[2].Op == Opcode::kStoreVar &&
              static_cast<uint32_t>(ip[1].Operand) < static_cast<uint32_t>(frame->slots) &&
              static_cast<uint32_t>(ip[2].Operand) < static_cast<uint32_t>(frame->slots)) {
            new (callee) Value();
            new (callee + 1) Value();
            sp = callee;
            StoreScalar(base[ip[1].Operand], Value::Tag::kNull, 0);
            StoreScalar(base[ip[2].Operand], r.tag(), r.asInteger());
            ip += 3;
            DISPATCH();
          }
          new (callee) Value(r);
          new (callee + 1) Value();
          ++ip;
          DISPATCH();
        }
        SAVE();
        CallOutcome done;
        if (receiver) {
          Value bound(std::move(*callee));
          new (callee) Value(static_cast<BoundMethod*>(bound.asObject())->Receiver);
          done = finishBuiltin(bf, callee, n + 1, callee);
        } else {
          done = finishBuiltin(bf, callee + 1, n, callee);
        }
        FINISH_BUILTIN(done);
      }
    }
    const bytecode::RunForm* rf = fn ? runForm(fn) : nullptr;
    if (fn && n + receiver == fn->paramCount && fp_ < pushBelow_ &&
        stackLimit_ - sp >= rf->frameSlots - n + receiver) [[likely]] {
      if (receiver) {
        // The receiver goes beneath the arguments; the bound method stays in the callee slot.
        for (Value* p = sp; p > callee + 1; --p) new (p) Value(std::move(p[-1]));
        new (callee + 1) Value(static_cast<BoundMethod*>(callee->asObject())->Receiver);
        ++sp;
        ++n;
      }
      ENTER_FRAME(fn, rf, closure, callee, n, false);
    }
  }
  SAVE();
  switch (setupCall((sp - n - 1) - stack_, n)) {
    case CallOutcome::kError:
      FAILED_SLOW();
    case CallOutcome::kDone:
      // A builtin that ran code (sortBy) cannot have removed this frame, except by HALT.
      if (fp_ < frame - frames_.data()) {
        goto leave_loop;
      }
      sp = sp_;
      DISPATCH();
    case CallOutcome::kFramePushed:
      // Entered as the inline calls enter theirs (see lineBase).
      sp = sp_;
      ENTER_PUSHED_FRAME();
      DISPATCH();
  }
  DISPATCH();
}

op_return : {
  if (sp <= frame->floor) FAIL_WITH("failed to pop return value: ", kUnderflow);
#if MORVITH_VM_COMPUTED_GOTO
return_pushed:  // with the return value just pushed
#endif
  if (frame->extras) [[unlikely]] {
    Value result = std::move(*--sp);
    if (!frame->defers.empty()) {
      SAVE();
      int self = fp_;
      FLUSH();
      runDeferred(*frame);
      if (fp_ < self) {
        // HALT ran inside a deferred call: nothing is left to return to.
        return true;
      }
      fp_ = self;
      sp = sp_;
    }
    frame->internals.clear();  // the deferred calls ran above
    frame->extras = false;
    new (sp++) Value(std::move(result));
  }
  {
    // Drops the callee, arguments, locals and leftover operands beneath the return value, which
    // then takes the callee's place. Only objects are cleared: the slots above sp hold no
    // object, and every push writes a whole value, so inline bits may stay. The frame keeps its
    // closure pointer: only a running frame's is read, and every call sets it.
    Value* result = sp - 1;
    Value* top = frame->resultSlot;
    // A called frame has its callee's slot at least beneath the value; only a frame made with
    // no slots of its own (the top-level code's, say) may have the value in the result slot.
    if (result > top) [[likely]] {
      sp = result;
      do {
        --sp;
        if (!sp->isObject()) continue;
        if (value::ConcurrentUse()) [[unlikely]] {
          sp->reset();
          continue;
        }
        // While one thread runs (releasing starts none), the frame's other objects are released
        // without testing again.
        for (;;) {
          if (sp->isObject()) {
            // Cleared to null by its tag alone: the slot ends above sp.
            value::Object* o = sp->asObject();
            SetTagByte(sp, Value::Tag::kNull);
            o->releaseUnshared();
          }
          if (sp == top) break;
          --sp;
        }
      } while (sp > top);
      new (top) Value(std::move(*result));
    }
    sp = top + 1;
  }
  --fp_;
  if (frame <= lineBase) [[unlikely]] {
    if (frame <= stopAbove) {
      sp_ = sp;
      goto leave_loop;
    }
    // Its line began here (on entry or at a FLUSH): the caller's goes on from its saved ip.
    LINE_END();
    RESUME_FRAME_AT(frame - 1);
    lineBase = frame;
    DISPATCH();
  }
  counted += AT(ip) - AT(frame->code);
  --frame;
  base = frame->base;
  ip = frame->ip;
  DISPATCH();
}

// A struct literal whose layout its run form knows (fused_code.h, kStructBegin): its name loads
// push nulls, and its BUILD_STRUCT moves the values into a struct of that layout. Any other
// BUILD_STRUCT runs as execBuildStruct.
op_build_struct : {
  switch (ip[-1].CacheSlot) {
    case kStructName:
      if (sp >= stackLimit_) goto op_load_const;  // fails there as the load would
      new (sp++) Value();
      DISPATCH();
    case kStructBegin:
      if (stackLimit_ - sp < 2) goto op_load_const;
      new (sp++) Value();
      new (sp++) Value();
      ++ip;
      DISPATCH();
    case kStructBuild: {
      // Below the values and the nulls of the names, the null of the type.
      auto slots = static_cast<ptrdiff_t>(2 * ip[-1].Operand + 1);
      if (sp - frame->floor >= slots && sp[-slots].isNull()) [[likely]] {
        Value* first = sp - slots;
        value::Ref<value::Struct> s = value::Struct::MakeLiteral(
            *value::StructLayout::Numbered(ip[-1].CacheLayout), first + 1);
        sp = first;
        new (sp++) Value(std::move(s));
        DISPATCH();
      }
      break;
    }
    default:
      break;
  }
  inOp = Opcode::kBuildStruct;
  goto slow_with_op;
}

op_build_tuple : {
  int n = ip[-1].Operand;
  if (n < 0 || sp - frame->floor < n) {
    FAIL_WITH("failed to pop tuple element: ", kUnderflow);
  }
  value::Ref<value::Tuple> t = value::Tuple::Make(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) (*t)[i] = std::move(sp[i - n]);
  sp -= n;
  *sp++ = Value(std::move(t));
  DISPATCH();
}

op_index_get : {
  NEED(2);
  Value& coll = sp[-2];
  const Value& idx = sp[-1];
  if (idx.isInteger()) {
    if (value::Array* a = coll.as<value::Array>()) {
      int64_t i = idx.asInteger();
      bool hit = false;
      if (!value::ConcurrentUse()) [[likely]] {
        if (static_cast<uint64_t>(i) < a->Elements().size()) {
          // The element copied over the stack's reference to the array, which is dropped after.
          CopyInto(&coll, a->Elements()[static_cast<size_t>(i)]);
          a->release();
          hit = true;
        }
      } else {
        Value v;
        {
          // Released before `coll` (which may hold the last reference to the array) changes.
          value::ReadAccess access(*a);
          if (i >= 0 && i < a->Size()) {
            v = a->Elements()[i];
            hit = true;
          }
        }
        if (hit) coll = std::move(v);
      }
      if (hit) {
        --sp;
        if (ip->Op == Opcode::kJumpIfFalse) {
          // `if xs[i]`: branch on the element at once (two instructions, counted as two).
          bool falsy = FastFalsy(sp[-1]);
          (--sp)->reset();
          int32_t offset = (ip++)->Operand;
          if (falsy) {
            int64_t target = (ip - frame->code) + offset;
            if (target < 0 || target >= END - frame->code) {
              FAIL_FORMAT("jump target {} out of range [0, {})", target,
                                    END - frame->code);
            }
            JUMP_TO(frame->code + target);
          }
        }
        DISPATCH();
      }
    }
  }
  if (coll.isMap() && value::Hashable(idx) && !value::ConcurrentUse()) {
    // `m[k]` while one thread runs: the entry (null when absent) copied over the stack's
    // reference to the map, which is dropped after the key.
    value::Object* m = coll.asObject();
    if (const Value* e = static_cast<const value::Map*>(m)->Find(idx)) {
      CopyInto(&coll, *e);
    } else {
      new (&coll) Value();
    }
    (--sp)->reset();
    m->release();
    DISPATCH();
  }
  SAVE();
  if (!execIndexGet()) FAILED_SLOW();
  sp = sp_;
  DISPATCH();
}

// A for-in pass's key: over a map's keys a key the map no longer holds skips the pass (a jump to
// the loop's step); everything else reads as INDEX_GET.
op_iter_key : {
  NEED(2);
  if (ip->Op == Opcode::kStoreVar && !value::ConcurrentUse()) goto map_pass;
iter_key:
  switch (IterMapKey(sp)) {
    case 1:
      --sp;
      DISPATCH();
    case 0:
      sp -= 2;
      TAKE_JUMP();
      DISPATCH();
    default:
      goto op_index_get;
  }
}

// ITER_KEY; STORE_VAR k of a pass of `for k in m` or `for k, v in m` over a map, the (keys, map)
// pair that ITER_KEYS made at sp[-2], the position at sp[-1], and with them, when they follow,
// LOAD_VAR of a local holding the map; LOAD_VAR k; INDEX_GET; STORE_VAR v. The key's entry is
// found at the slot of the key's position when it is still there (see Map::entryAtSlot), and by
// a look-up otherwise; a key the map no longer holds skips the pass as ITER_KEY does. Counted as
// the instructions it stands for.
map_pass : {
  const auto* t = sp[-2].as<value::Tuple>();
  const Value& at = sp[-1];
  const value::Array* keys;
  const value::Map* m;
  if (!t || t->size() != 2 || !at.isInteger() || ip->Operand < 0 ||
      ip->Operand >= frame->slots || !(keys = (*t)[0].as<value::Array>()) ||
      !(m = (*t)[1].as<value::Map>()) ||
      static_cast<uint64_t>(at.asInteger()) >= keys->Elements().size()) {
    goto iter_key;
  }
  const Value& key = keys->Elements()[static_cast<size_t>(at.asInteger())];
  const Value* entry = m->entryAtSlot(static_cast<size_t>(at.asInteger()), key);
  if (!entry && !(entry = m->Find(key))) {
    new (--sp) Value();  // the position, an integer
    (--sp)->reset();
    TAKE_JUMP();  // to the loop's step
    DISPATCH();
  }
  {
    Value k = key;
    StoreLocal(base[ip->Operand], std::move(k));
  }
  int n = 2;
  const Instruction* r = ip + 1;  // the value's read, if it follows
  if ((r->Op == Opcode::kLoadVar || static_cast<uint8_t>(r->Op) == kFusedIndexStore) &&
      r[1].Op == Opcode::kLoadVar && r[1].Operand == ip->Operand &&
      r[2].Op == Opcode::kIndexGet && r[3].Op == Opcode::kStoreVar && r->Operand >= 0 &&
      r->Operand < frame->slots && r[3].Operand >= 0 && r[3].Operand < frame->slots &&
      base[r->Operand].isObject() && base[r->Operand].asObject() == m) {
    Value v = *entry;
    StoreLocal(base[r[3].Operand], std::move(v));
    n = 6;
  }
  // The stack's reference to the pair goes last: the key and entry were read through it.
  new (--sp) Value();  // the position, an integer
  (--sp)->reset();
  ip += n - 1;
  DISPATCH();
}

// The common cases of INDEX_SET, FIELD_GET and FIELD_SET while one thread runs: an array
// element in range, an existing struct field. They do what the exec* functions' own fast paths
// do, without leaving the loop; everything else (and every failure) goes there.
op_index_set : {
  if (!value::ConcurrentUse() && sp - frame->floor >= 3 && sp[-2].isInteger()) [[likely]] {
    if (value::Array* a = sp[-3].as<value::Array>()) {
      int64_t i = sp[-2].asInteger();
      auto& elements = a->Elements();
      if (i >= 0 && static_cast<uint64_t>(i) < elements.size()) {
        // No local may own a value at DISPATCH (a computed goto runs no destructors): the
        // replaced element is released by hand, after the array, as a scoped copy would be.
        new (sp - 2) Value();  // the index, an integer
        new (sp - 3) Value();  // the array; ReplaceInPlace drops its reference
        ReplaceInPlace(elements[static_cast<size_t>(i)], sp[-1], a);
        sp -= 3;
        DISPATCH();
      }
    }
  }
  if (!value::ConcurrentUse() && sp - frame->floor >= 3) {
    if (value::Map* m = sp[-3].as<value::Map>(); m && value::Hashable(sp[-2])) {
      // `m[k] = v` while one thread runs; the map's reference on the stack is dropped last.
      m->Store(sp[-2], std::move(sp[-1]));
      sp[-2].reset();
      new (sp - 3) Value();
      sp -= 3;
      m->release();
      DISPATCH();
    }
  }
  inOp = Opcode::kIndexSet;
  goto slow_with_op;
}

op_field_get : {
  if (!value::ConcurrentUse() && sp > frame->floor) {
    // A struct of the layout this site found its field in before (the site's name was read
    // then): the field at once.
    value::Struct* st = sp[-1].as<value::Struct>();
    if (st && st->LayoutId() == ip[-1].CacheLayout && ip[-1].CacheSlot != kNoField) [[likely]] {
      CopyFieldUnshared(sp - 1, FieldOfCode(st, ip[-1].CacheSlot));
      st->releaseUnshared();
      DISPATCH();
    }
  }
  const UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) < u->nconst && !value::ConcurrentUse() &&
      sp > frame->floor) {
    const auto* name = u->constants[ip[-1].Operand].as<value::String>();
    value::Struct* st = sp[-1].as<value::Struct>();
    if (name && st) [[likely]] {
      int64_t i = FieldSlot(ip[-1], st, name);
      if (i >= 0) {
        // Overwrites the stack's reference to the struct, then drops it.
        CopyIntoUnshared(sp - 1, st->FieldValue(static_cast<size_t>(i)));
        st->releaseUnshared();
        DISPATCH();
      }
      // No such field: a method of the struct's type, bound to it.
      if (!structMethod(u->constants[ip[-1].Operand], sp[-1])) goto failed;
      DISPATCH();
    }
    if (name && sp[-1].isObject()) {
      // `math.Sqrt`: a module's function read again; `m.has`, `b.WriteString`: the method of a
      // map or library object found there before.
      if (sp[-1].isString() ? cachedModuleMember(name, sp[-1])
                            : cachedObjectMethod(u->constants[ip[-1].Operand], sp[-1])) {
        DISPATCH();
      }
    }
  }
  inOp = Opcode::kFieldGet;
  goto slow_with_op;
}

op_field_set : {
  if (!value::ConcurrentUse() && sp - frame->floor >= 2) {
    // As FIELD_GET's: a struct of the layout this site stored to before.
    value::Struct* st = sp[-2].as<value::Struct>();
    if (st && st->LayoutId() == ip[-1].CacheLayout && ip[-1].CacheSlot != kNoField) [[likely]] {
      Value& field = FieldOfCode(st, ip[-1].CacheSlot);
      value::Object* old = field.isObject() ? field.asObject() : nullptr;
      // The stack's reference moved, its slot left null: the slots above sp never hold an
      // object (pushes that assign would release it again).
      new (&field) Value(std::move(sp[-1]));
      new (sp - 2) Value();  // the stack's reference to the struct, dropped after the store
      st->releaseUnshared();
      if (old) old->releaseUnshared();
      sp -= 2;
      DISPATCH();
    }
  }
  const UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) < u->nconst && !value::ConcurrentUse() &&
      sp - frame->floor >= 2) {
    const auto* name = u->constants[ip[-1].Operand].as<value::String>();
    value::Struct* st = sp[-2].as<value::Struct>();
    if (name && st) [[likely]] {
      int64_t i = FieldSlot(ip[-1], st, name);
      if (i >= 0) {
        new (sp - 2) Value();  // the struct; ReplaceInPlace drops its reference
        ReplaceInPlace(st->FieldValue(static_cast<size_t>(i)), sp[-1], st);
        sp -= 2;
        DISPATCH();
      }
    }
  }
  inOp = Opcode::kFieldSet;
  goto slow_with_op;
}

op_unpack_tuple : {
  // A call's results, held only by the stack: the elements move out in place of the tuple, and
  // a pair is kept for the next call's results. Anything else (and every failure) goes to
  // execUnpackTuple.
  if (sp > frame->floor && ip[-1].Operand >= 0) {
    value::Tuple* t = sp[-1].as<value::Tuple>();
    if (t && t->refCount() == 1 && t->size() == static_cast<size_t>(ip[-1].Operand) &&
        stackLimit_ - sp >= ip[-1].Operand - 1) [[likely]] {
      {
        Value held(std::move(sp[-1]));
        Value* out = sp - 1;
        for (Value& e : t->Elements()) new (out++) Value(std::move(e));
        sp = out;
        value::Tuple::Recycle(held);
      }
      DISPATCH();
    }
  }
  inOp = Opcode::kUnpackTuple;
  goto slow_with_op;
}

op_pop : {
  NEED(1);
  --sp;
  // A discarded pair of results (`b.WriteString(s)`) is kept for the next call's results.
  if (!sp->is(value::ObjectKind::kTuple) || !value::Tuple::Recycle(*sp)) *sp = Value();
  DISPATCH();
}

op_dup : {
  if (sp <= frame->floor) FAIL_WITH("stack underflow: cannot peek empty stack");
  PUSH_CHECK();
  new (sp) Value(sp[-1]);
  ++sp;
  DISPATCH();
}

op_swap : {
  if (sp - frame->floor < 2) FAIL_WITH("stack underflow: need 2 values to swap");
  std::swap(sp[-1], sp[-2]);
  DISPATCH();
}

op_halt : {
  SAVE();
  haltFrames();
  goto leave_loop;
}

#if MORVITH_VM_COMPUTED_GOTO
// ---- Fused instructions (vm/fused_code.h) ----------------------------------------------------
// The operands of a fused instruction are those of the instructions of its run: OPERAND(j) is
// the operand of the run's instruction j (0 is this one; ip already points past it). Each one does
// its run's work only in its fast case, after every check; otherwise DEOPT runs the run's first
// instruction the ordinary way, and the rest of the run follows unfused.
#define OPERAND(j) (ip[(j) - 1].Operand)
// Fused instructions push at most kFusedRoom values while below fusedLimit_.
static_assert(kMethodArgsDepth + 2 <= kFusedRoom && kMaxDirectArgs + 2 <= kFusedRoom &&
              kReentrantRoom <= kFusedRoom);
#define LOCAL(j) (base[OPERAND(j)])
#define CONSTANT(j) (frame->consts[OPERAND(j)])
// The loads go to their handlers directly (which read no inOp): no jump address or opcode is
// made ready on the fast path for a fall-back it rarely takes.
#define DEOPT(original)                                     \
  do {                                                      \
    if constexpr (Opcode::original == Opcode::kLoadVar) {   \
      goto op_load_var;                                     \
    } else if constexpr (Opcode::original == Opcode::kLoadConst) { \
      goto op_load_const;                                   \
    } else {                                                \
      inOp = Opcode::original;                              \
      GOTO_OPERATOR();                                      \
    }                                                       \
  } while (0)
// Leaves the run of n instructions for the next one.
#define FINISH(n)                                             \
  do {                                                        \
    nextOp = static_cast<uint8_t>(ip[(n) - 1].Op);            \
    ip += (n);                                                \
    goto dispatch_next;                                       \
  } while (0)
// Leaves the run of n instructions, whose last is JUMP_IF_FALSE, on a condition `res`.
#define FINISH_BRANCH(n, res)         \
  do {                                \
    if (!(res)) {                     \
      ip += (n) - 1;                  \
      JUMP_TO(ip + ip[-1].Operand);   \
      DISPATCH();                     \
    }                                 \
    FINISH(n);                        \
  } while (0)

// The arithmetic of a fused handler (FusedArithAt) and the fall-back of its operator.
// The run's operator is its instruction `at` (the opcode byte of sst's, its first, tells it).
#define FUSED_ARITH_AT(opcode, at, ...) \
  FusedArithAt<Opcode::opcode>(          \
      (at) == 0 ? static_cast<Opcode>(kFusedArithOperator[static_cast<uint8_t>(ip[-1].Op)]) \
                : ip[(at) - 1].Op,      \
      __VA_ARGS__)
#define DEOPT_ARITH(opcode)                                                            \
  do {                                                                                 \
    if constexpr (Opcode::opcode == Opcode::kBitOr) {                                  \
      inOp = static_cast<Opcode>(kFusedArithOperator[static_cast<uint8_t>(ip[-1].Op)]); \
      goto binary_with_op;                                                             \
    } else {                                                                           \
      DEOPT(opcode);                                                                   \
    }                                                                                  \
  } while (0)
#define FUSED_ARITH_vv(opcode)                                                  \
  {                                                                             \
    if (sp > fusedLimit_ || !FUSED_ARITH_AT(opcode, 2, LOCAL(0), LOCAL(1), *sp))     \
      DEOPT(kLoadVar);                                                          \
    ++sp;                                                                       \
    ++pool;                                                                     \
    FINISH(3);                                                                  \
  }
#define FUSED_ARITH_vk(opcode)                                                     \
  {                                                                                \
    if (sp > fusedLimit_ || !FUSED_ARITH_AT(opcode, 2, LOCAL(0), CONSTANT(1), *sp))     \
      DEOPT(kLoadVar);                                                             \
    ++sp;                                                                          \
    ++pool;                                                                        \
    FINISH(3);                                                                     \
  }
#define FUSED_ARITH_sv(opcode)                                                          \
  {                                                                                     \
    Value res;                                                                          \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                       \
        !FUSED_ARITH_AT(opcode, 1, sp[-1], LOCAL(0), res))                             \
      DEOPT(kLoadVar);                                                                  \
    new (sp - 1) Value(res);                                                            \
    ++pool;                                                                             \
    FINISH(2);                                                                          \
  }
#define FUSED_ARITH_sk(opcode)                                                          \
  {                                                                                     \
    Value res;                                                                          \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                       \
        !FUSED_ARITH_AT(opcode, 1, sp[-1], CONSTANT(0), res))                          \
      DEOPT(kLoadConst);                                                                \
    new (sp - 1) Value(res);                                                            \
    ++pool;                                                                             \
    FINISH(2);                                                                          \
  }
#define FUSED_ARITH_vvst(opcode)                                                        \
  {                                                                                     \
    Value res;                                                                          \
    if (sp > fusedLimit_ || !FUSED_ARITH_AT(opcode, 2, LOCAL(0), LOCAL(1), res))       \
      DEOPT(kLoadVar);                                                                  \
    StoreScalar(LOCAL(3), res.tag(), res.asInteger());                                  \
    ++pool;                                                                             \
    FINISH(4);                                                                          \
  }
#define FUSED_ARITH_vkst(opcode)                                                        \
  {                                                                                     \
    Value res;                                                                          \
    if (sp > fusedLimit_ || !FUSED_ARITH_AT(opcode, 2, LOCAL(0), CONSTANT(1), res))     \
      DEOPT(kLoadVar);                                                                  \
    StoreScalar(LOCAL(3), res.tag(), res.asInteger());                                  \
    ++pool;                                                                             \
    FINISH(4);                                                                          \
  }
#define FUSED_ARITH_svst(opcode)                                                        \
  {                                                                                     \
    Value res;                                                                          \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                       \
        !FUSED_ARITH_AT(opcode, 1, sp[-1], LOCAL(0), res))                             \
      DEOPT(kLoadVar);                                                                  \
    new (--sp) Value();                                                                 \
    StoreScalar(LOCAL(2), res.tag(), res.asInteger());                                  \
    ++pool;                                                                             \
    FINISH(3);                                                                          \
  }
#define FUSED_ARITH_skst(opcode)                                                        \
  {                                                                                     \
    Value res;                                                                          \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                       \
        !FUSED_ARITH_AT(opcode, 1, sp[-1], CONSTANT(0), res))                          \
      DEOPT(kLoadConst);                                                                \
    new (--sp) Value();                                                                 \
    StoreScalar(LOCAL(2), res.tag(), res.asInteger());                                  \
    ++pool;                                                                             \
    FINISH(3);                                                                          \
  }
#define FUSED_ARITH_sst(opcode)                                                         \
  {                                                                                     \
    Value res;                                                                          \
    if (sp - frame->floor < 2 || !FUSED_ARITH_AT(opcode, 0, sp[-2], sp[-1], res))      \
      DEOPT_ARITH(opcode);                                                              \
    new (--sp) Value();                                                                 \
    new (--sp) Value();                                                                 \
    StoreScalar(LOCAL(1), res.tag(), res.asInteger());                                  \
    ++pool;                                                                             \
    FINISH(2);                                                                          \
  }

// The cases of a fused comparison inlined in each handler: two integers, None against anything
// (== and !=) and two floats (orderings); FusedCompareRest for the rest. Two integers finish by
// `intFinish` (COMPARE_INT_BRANCH: branched on at once, in the hottest forms); the other answers
// go in `joined` to the tail `done` that the handlers of a form share.
#define FUSED_COMPARE_CASES(opcode, fallback, l, r, intFinish, done)                    \
  {                                                                                     \
    const Value& l_ = (l);                                                              \
    const Value& r_ = (r);                                                              \
    if (l_.isInteger() && r_.isInteger()) {                                             \
      int64_t a_ = l_.asInteger(), b_ = r_.asInteger();                                 \
      bool ires_;                                                                       \
      if constexpr (Opcode::opcode == Opcode::kEq) ires_ = a_ == b_;                    \
      else if constexpr (Opcode::opcode == Opcode::kNeq) ires_ = a_ != b_;              \
      else ires_ = Ordered(Opcode::opcode, a_, b_);                                     \
      intFinish(ires_, done);                                                           \
    }                                                                                   \
    if constexpr (Opcode::opcode == Opcode::kEq || Opcode::opcode == Opcode::kNeq) {    \
      if (r_.isNull()) {                                                                \
        if (!Plain(l_)) fallback;                                                       \
        joined = l_.isNull() == (Opcode::opcode == Opcode::kEq);                        \
        goto done;                                                                      \
      }                                                                                 \
    } else {                                                                            \
      if (l_.isFloat() && r_.isFloat()) {                                               \
        joined = Ordered(Opcode::opcode, l_.asFloat(), r_.asFloat());                   \
        goto done;                                                                      \
      }                                                                                 \
    }                                                                                   \
    int rest_ = FusedCompareRest<Opcode::opcode>(l_, r_);                               \
    if (rest_ < 0) fallback;                                                            \
    joined = rest_ != 0;                                                                \
    goto done;                                                                          \
  }
#define COMPARE_INT_BRANCH(res, done) \
  do {                                \
    ++pool;                           \
    FINISH_BRANCH(4, res);            \
  } while (0)
#define COMPARE_INT_JOIN(res, done) \
  do {                              \
    joined = (res);                 \
    goto done;                      \
  } while (0)
#define FUSED_COMPARE_vvj(opcode)                                                       \
  {                                                                                     \
    if (sp > fusedLimit_) DEOPT(kLoadVar);                                              \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), LOCAL(0), LOCAL(1), COMPARE_INT_BRANCH,     \
                        compare_vvj)                                                \
  }
#define FUSED_COMPARE_vkj(opcode)                                                       \
  {                                                                                     \
    if (sp > fusedLimit_) DEOPT(kLoadVar);                                              \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), LOCAL(0), CONSTANT(1), COMPARE_INT_BRANCH,  \
                        compare_vkj)                                                \
  }
#define FUSED_COMPARE_svj(opcode)                                                       \
  {                                                                                     \
    if (sp <= frame->floor || sp > fusedLimit_) DEOPT(kLoadVar);                        \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), sp[-1], LOCAL(0), COMPARE_INT_JOIN,         \
                        compare_svj)                                                \
  }
#define FUSED_COMPARE_skj(opcode)                                                       \
  {                                                                                     \
    if (sp <= frame->floor || sp > fusedLimit_) DEOPT(kLoadConst);                      \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadConst), sp[-1], CONSTANT(0), COMPARE_INT_JOIN,    \
                        compare_skj)                                                \
  }
#define FUSED_COMPARE_vv(opcode)                                                        \
  {                                                                                     \
    if (sp > fusedLimit_) DEOPT(kLoadVar);                                              \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), LOCAL(0), LOCAL(1), COMPARE_INT_JOIN,       \
                        compare_join)                                               \
  }
#define FUSED_COMPARE_vk(opcode)                                                        \
  {                                                                                     \
    if (sp > fusedLimit_) DEOPT(kLoadVar);                                              \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), LOCAL(0), CONSTANT(1), COMPARE_INT_JOIN,    \
                        compare_join)                                               \
  }

// A number constant and a local under + - * / (kFusedConstArith), the result pushed or stored.
#define FUSED_CONST_ARITH(name, opcode)                                                  \
  op_k_##name : {                                                                        \
    if (sp > fusedLimit_ || !FusedArith<Opcode::opcode>(CONSTANT(0), LOCAL(1), *sp))     \
      DEOPT(kLoadConst);                                                                 \
    ++sp;                                                                                \
    ++pool;                                                                              \
    FINISH(3);                                                                           \
  }                                                                                      \
  op_kst_##name : {                                                                      \
    Value res;                                                                           \
    if (sp > fusedLimit_ || !FusedArith<Opcode::opcode>(CONSTANT(0), LOCAL(1), res))     \
      DEOPT(kLoadConst);                                                                 \
    StoreScalar(LOCAL(3), res.tag(), res.asInteger());                                   \
    ++pool;                                                                              \
    FINISH(4);                                                                           \
  }
FUSED_CONST_ARITH(add, kAdd)
FUSED_CONST_ARITH(sub, kSub)
FUSED_CONST_ARITH(mul, kMul)
FUSED_CONST_ARITH(div, kDiv)
#undef FUSED_CONST_ARITH

// The float forms of vv, sv, vvst and svst (kFloatVV ... kFloatSVSt): two floats here, anything
// else by the plain form's handler.
#define FLOAT_ARITH(name, opcode)                                                           \
  op_g_vv_##name : {                                                                        \
    double o;                                                                               \
    if (sp > fusedLimit_ || !FloatPair<Opcode::opcode>(LOCAL(0), LOCAL(1), o))              \
      goto op_f_vv_##name;                                                                  \
    new (sp++) Value(Value::Float(o));                                                      \
    ++pool;                                                                                 \
    FINISH(3);                                                                              \
  }                                                                                         \
  op_g_sv_##name : {                                                                        \
    double o;                                                                               \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                           \
        !FloatPair<Opcode::opcode>(sp[-1], LOCAL(0), o))                                    \
      goto op_f_sv_##name;                                                                  \
    new (sp - 1) Value(Value::Float(o));                                                    \
    ++pool;                                                                                 \
    FINISH(2);                                                                              \
  }                                                                                         \
  op_g_vvst_##name : {                                                                      \
    double o;                                                                               \
    if (sp > fusedLimit_ || !FloatPair<Opcode::opcode>(LOCAL(0), LOCAL(1), o))              \
      goto op_f_vvst_##name;                                                                \
    StoreScalar(LOCAL(3), Value::Tag::kFloat, std::bit_cast<int64_t>(o));                   \
    ++pool;                                                                                 \
    FINISH(4);                                                                              \
  }                                                                                         \
  op_g_svst_##name : {                                                                      \
    double o;                                                                               \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                           \
        !FloatPair<Opcode::opcode>(sp[-1], LOCAL(0), o))                                    \
      goto op_f_svst_##name;                                                                \
    new (--sp) Value();                                                                     \
    StoreScalar(LOCAL(2), Value::Tag::kFloat, std::bit_cast<int64_t>(o));                   \
    ++pool;                                                                                 \
    FINISH(3);                                                                              \
  }
FLOAT_ARITH(add, kAdd)
FLOAT_ARITH(sub, kSub)
FLOAT_ARITH(mul, kMul)
FLOAT_ARITH(div, kDiv)
#undef FLOAT_ARITH

// The chained float forms (kFloatVVChain, kFloatSVChain): the result in chained_ for the next
// run's operator, which the run's operator's CacheSlot field names (FLOAT_CHAIN_TO); anything
// but two floats by the plain form's handler. That run (chain_svst_*) stores it combined with a
// float local; anything else (float_spill) pushes it and runs that run's own handler.
#define FLOAT_CHAIN_TO(to)                         \
  if ((to) & 2) {                                  \
    if ((to) & 1) goto chain_svst_div;             \
    goto chain_svst_mul;                           \
  }                                                \
  if ((to) & 1) goto chain_svst_sub;               \
  goto chain_svst_add
#define FLOAT_CHAIN(name, opcode)                                                           \
  op_g_vvc_##name : {                                                                       \
    if (sp > fusedLimit_ || !FloatPair<Opcode::opcode>(LOCAL(0), LOCAL(1), chained_))       \
      goto op_f_vv_##name;                                                                  \
    ++pool;                                                                                 \
    uint8_t to = ip[1].CacheSlot;                                                           \
    ip += 3;                                                                                \
    FLOAT_CHAIN_TO(to);                                                                     \
  }                                                                                         \
  op_g_svc_##name : {                                                                       \
    if (sp <= frame->floor || sp > fusedLimit_ ||                                           \
        !FloatPair<Opcode::opcode>(sp[-1], LOCAL(0), chained_))                             \
      goto op_f_sv_##name;                                                                  \
    new (--sp) Value();                                                                     \
    ++pool;                                                                                 \
    uint8_t to = ip[0].CacheSlot;                                                           \
    ip += 2;                                                                                \
    FLOAT_CHAIN_TO(to);                                                                     \
  }                                                                                         \
  chain_svst_##name : {                                                                     \
    double o;                                                                               \
    if (!FloatPair<Opcode::opcode>(Value::Float(chained_), LOCAL(0), o)) goto float_spill;  \
    StoreScalar(LOCAL(2), Value::Tag::kFloat, std::bit_cast<int64_t>(o));                   \
    ++pool;                                                                                 \
    FINISH(3);                                                                              \
  }
FLOAT_CHAIN(add, kAdd)
FLOAT_CHAIN(sub, kSub)
FLOAT_CHAIN(mul, kMul)
FLOAT_CHAIN(div, kDiv)
#undef FLOAT_CHAIN
#undef FLOAT_CHAIN_TO
// The chained result pushed for the next run (its first instruction at ip - 1), which then runs
// as it would have.
float_spill : {
  new (sp++) Value(Value::Float(chained_));
  nextOp = static_cast<uint8_t>(ip[-1].Op);
  goto dispatch_next;
}

// A comparison of the value on the stack with a local or a constant (kFusedCompareVar and
// kFusedCompareConst): the Boolean replaces the left operand.
#define FUSED_COMPARE_sv(opcode)                                                        \
  {                                                                                     \
    if (sp <= frame->floor || sp > fusedLimit_) DEOPT(kLoadVar);                        \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadVar), sp[-1], LOCAL(0), COMPARE_INT_JOIN,         \
                        compare_sv)                                                 \
  }
#define FUSED_COMPARE_sk(opcode)                                                        \
  {                                                                                     \
    if (sp <= frame->floor || sp > fusedLimit_) DEOPT(kLoadConst);                      \
    FUSED_COMPARE_CASES(opcode, DEOPT(kLoadConst), sp[-1], CONSTANT(0), COMPARE_INT_JOIN,    \
                        compare_sk)                                                 \
  }

// The handlers of a form; OR's also runs XOR and the shifts.
#define FUSED_ARITH_HANDLER(form, name, opcode) FUSED_ARITH_HANDLER_##name(form, opcode)
#define FUSED_ARITH_HANDLER_OWN(form, name, opcode) \
  op_f_##form##_##name : FUSED_ARITH_##form(opcode)
#define FUSED_ARITH_HANDLER_add(form, opcode) FUSED_ARITH_HANDLER_OWN(form, add, opcode)
#define FUSED_ARITH_HANDLER_sub(form, opcode) FUSED_ARITH_HANDLER_OWN(form, sub, opcode)
#define FUSED_ARITH_HANDLER_mul(form, opcode) FUSED_ARITH_HANDLER_OWN(form, mul, opcode)
#define FUSED_ARITH_HANDLER_div(form, opcode) FUSED_ARITH_HANDLER_OWN(form, div, opcode)
#define FUSED_ARITH_HANDLER_mod(form, opcode) FUSED_ARITH_HANDLER_OWN(form, mod, opcode)
#define FUSED_ARITH_HANDLER_band(form, opcode) FUSED_ARITH_HANDLER_OWN(form, band, opcode)
#define FUSED_ARITH_HANDLER_bor(form, opcode) FUSED_ARITH_HANDLER_OWN(form, bor, opcode)
#define FUSED_ARITH_HANDLER_bxor(form, opcode)
#define FUSED_ARITH_HANDLER_shl(form, opcode)
#define FUSED_ARITH_HANDLER_shr(form, opcode)
#define FUSED_ARITH_HANDLERS(form) MORVITH_FUSED_ARITH_OPS(FUSED_ARITH_HANDLER, form)
#define FUSED_COMPARE_HANDLER(form, name, opcode) \
  op_c_##form##_##name : FUSED_COMPARE_##form(opcode)
#define FUSED_COMPARE_HANDLERS(form) MORVITH_FUSED_COMPARE_OPS(FUSED_COMPARE_HANDLER, form)
MORVITH_FUSED_ARITH_FORMS(FUSED_ARITH_HANDLERS)
MORVITH_FUSED_COMPARE_FORMS(FUSED_COMPARE_HANDLERS)
FUSED_COMPARE_HANDLERS(sv)
FUSED_COMPARE_HANDLERS(sk)
// The tails the handlers of a form share: the answer in `joined` (vv and vk go to compare_join).
compare_vvj : {
  ++pool;
  FINISH_BRANCH(4, joined);
}
compare_vkj : {
  ++pool;
  FINISH_BRANCH(4, joined);
}
compare_svj : {
  (--sp)->reset();
  ++pool;
  FINISH_BRANCH(3, joined);
}
compare_skj : {
  (--sp)->reset();
  ++pool;
  FINISH_BRANCH(3, joined);
}
compare_sv : {
  sp[-1] = Value::Boolean(joined);
  ++pool;
  FINISH(2);
}
compare_sk : {
  sp[-1] = Value::Boolean(joined);
  ++pool;
  FINISH(2);
}

// A local compared with None (kFusedStepJump's kNoneEqBranch ... kNoneNeJoin): an object is not
// None, and a null, Boolean or number is None when null; a captured variable's cell, or a slot
// not yet written, is LOAD_VAR's. The branch on it pushes nothing (no room needed).
#define LOCAL_IS_NONE(isNone)                                                     \
  const Value& v = LOCAL(0);                                                      \
  bool isNone;                                                                    \
  if (v.isObject()) [[likely]] {                                                  \
    if (v.asObject()->kind() == value::ObjectKind::kCell) DEOPT(kLoadVar);        \
    isNone = false;                                                               \
  } else {                                                                        \
    if (!Scalar(v)) DEOPT(kLoadVar);                                              \
    isNone = v.isNull();                                                          \
  }
none_eq_branch : {
  LOCAL_IS_NONE(isNone);
  ++pool;
  FINISH_BRANCH(4, isNone);
}
none_ne_branch : {
  LOCAL_IS_NONE(isNone);
  ++pool;
  FINISH_BRANCH(4, !isNone);
}
none_eq_join : {
  if (sp > fusedLimit_) DEOPT(kLoadVar);
  LOCAL_IS_NONE(isNone);
  joined = isNone;
  goto compare_join;
}
none_ne_join : {
  if (sp > fusedLimit_) DEOPT(kLoadVar);
  LOCAL_IS_NONE(isNone);
  joined = !isNone;
  goto compare_join;
}
#undef LOCAL_IS_NONE

// A field of a local struct compared with None (kNoneFieldEq, kNoneFieldNe) while one thread
// runs: the field's tag answers as FIELD_GET would push it (an object is not None).
#define FIELD_IS_NONE(isNone)                                                     \
  value::Struct* st = LOCAL(0).as<value::Struct>();                               \
  if (!st || value::ConcurrentUse()) DEOPT(kLoadVar);                             \
  size_t f = FieldCodeAt(ip[0], st, frame);                                       \
  if (f == 0) DEOPT(kLoadVar);                                                    \
  const Value& field = FieldOfCode(st, f);                                        \
  if (!Plain(field)) DEOPT(kLoadVar);                                             \
  bool isNone = field.isNull();                                                   \
  ++pool
none_field_eq : {
  FIELD_IS_NONE(isNone);
  FINISH_BRANCH(5, isNone);
}
none_field_ne : {
  FIELD_IS_NONE(isNone);
  FINISH_BRANCH(5, !isNone);
}
#undef FIELD_IS_NONE

// The Boolean of a vv or vk comparison: joined to a Boolean beneath by the AND or OR right after,
// or pushed.
compare_join : {
  JOIN_TO_AND_OR(ip + 2, joined);
  new (sp++) Value(Value::Boolean(joined));
  ++pool;
  FINISH(3);
}

// `i++`, `i--`, `i += k` by a constant of an integer local, optionally followed by the loop's
// jump back: LOAD_VAR s; DUP; LOAD_CONST k; ADD or SUB; STORE_VAR s; POP [; JUMP d]. STEP
// stores the new value n (each handler its own copy: the plain step's path stays as it is).
#define STEP(n)                                                                 \
  const Value& v = LOCAL(0);                                                    \
  if (!v.isInteger() || sp > fusedLimit_) DEOPT(kLoadVar);                  \
  int64_t k = CONSTANT(2).asInteger();                                          \
  int64_t n = ip[2].Op == Opcode::kAdd ? value::WrapAdd(v.asInteger(), k)       \
                                       : value::WrapSub(v.asInteger(), k);      \
  StoreScalar(LOCAL(4), Value::Tag::kInteger, n);                               \
  ++pool
op_fused_step : {
  if (int64_t d = static_cast<int16_t>(ip[-1].CacheLayout)) {
    // The step kept in the instruction (kFusedStep), stored over the integer s held.
    Value& s = LOCAL(0);
    if (!s.isInteger() || sp > fusedLimit_) DEOPT(kLoadVar);
    new (&s) Value(Value::Tag::kInteger, value::WrapAdd(s.asInteger(), d));
    ++pool;
    FINISH(6);
  }
  STEP(n);
  FINISH(6);
}

// Each form of the step (its CacheSlot field) has its own path: one jump to it, not a chain of
// tests the first forms would pass through. The comparisons with None that share the opcode
// take theirs the same way.
op_fused_step_jump : {
#define T &&step_test
#define T8 T, T, T, T, T, T, T, T
#define D &&step_above
  static void* const kStepForms[kNoneFieldNe + 1] = {
      &&step_plain, T, T, T, T, T, T, T, T8, T8, T8,
      &&step_plain_quick, &&step_below_local, &&step_below_constant, T, T, &&step_quick,
      &&step_quick, T, T8, T8, T8, T8, T8, T8, T8,
      T, D, D, T, T, D, D, T,
      &&none_eq_branch, &&none_ne_branch, &&none_eq_join, &&none_ne_join, &&none_field_eq,
      &&none_field_ne};
#undef D
#undef T8
#undef T
  static_assert(kLoopStepForms == 104 && (kLoopStepQuick | kLoopTestVar) == 33 &&
                (kLoopStepQuick | kLoopTestConst | kLoopTestLe) == 38 &&
                (kLoopTestGt | kLoopStepQuick | kLoopTestVar) == 97);
  static_assert(kNoneEqBranch == kLoopStepForms && kNoneFieldNe == kLoopStepForms + 5);
  goto* kStepForms[ip[-1].CacheSlot];
}
step_plain : {
  STEP(n);
  ip += 6;
  JUMP_TO(ip + ip[-1].Operand);
  MORVITH_SAFEPOINT();  // the loop's back-edge
  DISPATCH();
}

// The loop's test `n < c` or `n <= c` (a constant) or `n < b` or `n <= b` (a local, or a local
// plus or minus an integer constant: `n < b - 1`) that a fused step found at its jump's target,
// run on the integer the step stored; falls through to the test when `b` holds no integer. The
// loop goes on while n is below the bound (or, with LTE, equal to it).
#define LOOP_TEST_AT_TARGET(n)                                                        \
  if (test & kLoopTestConst) {                                                        \
    ++pool;                                                                           \
    ip += 4;                                                                          \
    int64_t c = frame->consts[ip[-3].Operand].asInteger();                            \
    if (n >= c && !(n == c && (test & kLoopTestLe))) JUMP_TO(ip + ip[-1].Operand);    \
  } else if (base[ip[1].Operand].isInteger()) {                                \
    int64_t b = base[ip[1].Operand].asInteger();                               \
    int length = 4;                                                                   \
    if (test & kLoopTestOffset) {                                                     \
      int64_t k = frame->consts[ip[2].Operand].asInteger();                           \
      b = (test & kLoopTestSub) ? value::WrapSub(b, k) : value::WrapAdd(b, k);        \
      ++pool;                                                                         \
      length = 6;                                                                     \
    }                                                                                 \
    ++pool;                                                                           \
    ip += length;                                                                     \
    if (n >= b && !(n == b && (test & kLoopTestLe))) JUMP_TO(ip + ip[-1].Operand);    \
  }                                                                                   \
  DISPATCH()

// LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; STORE_VAR d; JUMP (`j += i` as a loop's
// step), a number stored. When the jump leads to the loop's test `d < c` (as for
// kFusedStepJump), the test runs here on the integer stored.
op_fused_store_jump : {
#define A &&store_jump_any
#define A8 A, A, A, A, A, A, A, A
#define Q &&store_quick
#define D &&store_above
  static void* const kStoreForms[kLoopStepForms] = {
      A8, A8, A8, A8, Q, Q, Q, Q, Q, Q, Q, Q, A8, A8, A8, A8, A8, A8, A8, A, D, D, A, A, D, D, A};
#undef D
#undef Q
#undef A8
#undef A
  goto* kStoreForms[ip[-1].CacheSlot];
}
store_jump_any : {
  Value res;
  const Value& r = ip[0].Op == Opcode::kLoadVar ? LOCAL(1) : CONSTANT(1);
  if (sp > fusedLimit_ || !(ip[1].Op == Opcode::kAdd
                                ? FusedArith<Opcode::kAdd>(LOCAL(0), r, res)
                                : FusedArith<Opcode::kSub>(LOCAL(0), r, res))) {
    DEOPT(kLoadVar);
  }
  StoreScalar(LOCAL(3), res.tag(), res.asInteger());
  ++pool;
  uint8_t test = ip[-1].CacheSlot;
  ip += 4;
  JUMP_TO(ip + ip[-1].Operand);
  MORVITH_SAFEPOINT();  // the loop's back-edge
  // (A quick form's float counter comes here; the tests the other way run unfused.)
  if (test == 0 || test >= kLoopTestGt || !res.isInteger()) DISPATCH();
  int64_t n = res.asInteger();
  LOOP_TEST_AT_TARGET(n);
}

// The same step followed by the loop's test `s < b` at the jump's target, fused there and run
// here on the value just stored as it would run there (the step's stack test covers the test's).
step_test : {
  STEP(n);
  uint8_t test = ip[-1].CacheSlot;
  ip += 6;
  JUMP_TO(ip + ip[-1].Operand);
  MORVITH_SAFEPOINT();  // the loop's back-edge
  LOOP_TEST_AT_TARGET(n);
}

// The quick form of both (kLoopStepQuick), for a step's run of `length` instructions: s += d,
// stored over the integer s held, and the jump back to the loop's test, leaving n; `other` runs
// any other value of s.
#define QUICK_STEP(length, other)                                                       \
  Value& s = LOCAL(0);                                                                  \
  if (!s.isInteger() || sp > fusedLimit_) other;                                        \
  int64_t n = value::WrapAdd(s.asInteger(), static_cast<int16_t>(ip[-1].CacheLayout));  \
  new (&s) Value(Value::Tag::kInteger, n);                                              \
  ip += (length) - 1;                                                                   \
  JUMP_TO(ip + ip[-1].Operand);                                                         \
  MORVITH_SAFEPOINT() /* the loop's back-edge */
// Then the test at ip, `n < bound` (or, with `le`, `n <= bound`) on the integer bound (read
// before ip moves past the test).
#define QUICK_TEST(bound, le)                                  \
  pool += 2;                                                   \
  ip += 4;                                                     \
  if ((le) ? n > (bound) : n >= (bound)) {                     \
    JUMP_TO(ip + ip[-1].Operand);                              \
  }                                                            \
  DISPATCH()
// Or the test the CacheSlot field `test` tells, which runs unfused when a local bound holds no
// integer (the bound's slot is not s: it still holds what it held).
#define QUICK_BOUND(test)                                                             \
  const Value& b = ((test) & kLoopTestConst) ? frame->consts[ip[1].Operand]            \
                                             : base[ip[1].Operand];                   \
  if (!b.isInteger()) [[unlikely]] {                                                  \
    ++pool;                                                                           \
    DISPATCH();                                                                       \
  }
#define QUICK_TEST_ANY(test) \
  QUICK_BOUND(test)          \
  QUICK_TEST(b.asInteger(), (test) & kLoopTestLe)
// The step alone (the loop's test is of another kind), and the two usual tests, `i < n` and
// `i < 10`, each on its own path.
step_plain_quick : {
  QUICK_STEP(7, DEOPT(kLoadVar));
  DISPATCH();
}
step_below_local : {
  QUICK_STEP(7, DEOPT(kLoadVar));
  const Value& b = base[ip[1].Operand];
  if (!b.isInteger()) [[unlikely]] {
    ++pool;
    DISPATCH();
  }
  QUICK_TEST(b.asInteger(), false);
}
step_below_constant : {
  QUICK_STEP(7, DEOPT(kLoadVar));
  int64_t c = frame->consts[ip[1].Operand].asInteger();
  QUICK_TEST(c, false);
}
step_quick : {
  uint8_t test = ip[-1].CacheSlot;
  QUICK_STEP(7, DEOPT(kLoadVar));
  QUICK_TEST_ANY(test);
}
store_quick : {
  uint8_t test = ip[-1].CacheSlot;
  QUICK_STEP(5, goto store_jump_any);  // a float counter, say
  QUICK_TEST_ANY(test);
}
// The tests the other way (kLoopTestGt): the loop goes on while n is above the bound (or, with
// kLoopTestLe, equal to it).
#define QUICK_TEST_ABOVE(test)                                                        \
  QUICK_BOUND(test)                                                                   \
  int64_t bound = b.asInteger();                                                      \
  pool += 2;                                                                          \
  ip += 4;                                                                            \
  if (((test) & kLoopTestLe) ? n < bound : n <= bound) JUMP_TO(ip + ip[-1].Operand);  \
  DISPATCH()
step_above : {
  uint8_t test = ip[-1].CacheSlot;
  QUICK_STEP(7, DEOPT(kLoadVar));
  QUICK_TEST_ABOVE(test);
}
store_above : {
  uint8_t test = ip[-1].CacheSlot;
  QUICK_STEP(5, goto store_jump_any);
  QUICK_TEST_ABOVE(test);
}
#undef QUICK_TEST_ABOVE
#undef QUICK_TEST_ANY
#undef QUICK_BOUND
#undef QUICK_TEST
#undef QUICK_STEP
#undef STEP
#undef LOOP_TEST_AT_TARGET

// xs[i] of two locals, an array and an index inside it, the array held only by this frame or
// while one thread runs.
op_fused_index : {
  const value::Array* a = LOCAL(0).as<value::Array>();
  const Value& i = LOCAL(1);
  if (!a || !i.isInteger() || sp > fusedLimit_ ||
      static_cast<uint64_t>(i.asInteger()) >= a->Elements().size() ||
      !OwnedHere(LOCAL(0), base, ip[1].CacheLayout, ip[0].CacheLayout)) {
    // `m[k]` of a local map.
    const Value* e;
    if (ip[1].Op != Opcode::kIndexGet || sp > fusedLimit_ || !(e = MapEntryAt(LOCAL(0), i))) {
      DEOPT(kLoadVar);
    }
    new (sp++) Value(*e);
    FINISH(3);
  }
  if (ip[2].Op == Opcode::kJumpIfFalse) {
    // `if flags[i]`: branch on the element at once (counted as the four instructions).
    bool falsy = FastFalsy(a->Elements()[static_cast<size_t>(i.asInteger())]);
    ip += 3;
    if (falsy) {
      int64_t target = (ip - frame->code) + ip[-1].Operand;
      if (target < 0 || target >= END - frame->code) {
        FAIL_FORMAT("jump target {} out of range [0, {})", target, END - frame->code);
      }
      JUMP_TO(frame->code + target);
      DISPATCH();
    }
    DISPATCH();
  }
  if (static_cast<uint8_t>(ip[2].Op) == kFusedIndexStack && ip[2].CacheSlot == kStackKey) {
    // `grid[i][j]`: the row is indexed where it stands, with no reference of the stack's to
    // take and drop (counted as the five instructions).
    const Value& j = base[ip[2].Operand];
    const Value* e;
    if (!value::ConcurrentUse() && Plain(j) &&
        (e = ElementAt(a->Elements()[static_cast<size_t>(i.asInteger())], j))) {
      CopyInto(sp++, *e);
      FINISH(5);
    }
  }
  new (sp++) Value(a->Elements()[static_cast<size_t>(i.asInteger())]);
  FINISH(3);
}

op_fused_index_store : {
  const value::Array* a = LOCAL(0).as<value::Array>();
  const Value& i = LOCAL(1);
  if (!a || !i.isInteger() || sp > fusedLimit_ ||
      static_cast<uint64_t>(i.asInteger()) >= a->Elements().size() ||
      !OwnedHere(LOCAL(0), base, ip[1].CacheLayout, ip[0].CacheLayout)) {
    // `c := m[k]` of a local map; the entry is copied out first, as an element is.
    const Value* e;
    if (ip[1].Op != Opcode::kIndexGet || sp > fusedLimit_ || !(e = MapEntryAt(LOCAL(0), i))) {
      DEOPT(kLoadVar);
    }
    Value entry = *e;
    StoreLocal(LOCAL(3), std::move(entry));
    FINISH(4);
  }
  // Copied out first: the store may drop the last reference to the array.
  Value element = a->Elements()[static_cast<size_t>(i.asInteger())];
  StoreLocal(LOCAL(3), std::move(element));
  FINISH(4);
}

// ---- Elements of a local array or map (fused_code.h's element operands) ----
// The operand a run's instruction j loads (LOAD_VAR or LOAD_CONST; j > 0), and its opcode.
#define OPCODE(j) (ip[(j) - 1].Op)
#define LOADED(j) (OPCODE(j) == Opcode::kLoadVar ? LOCAL(j) : CONSTANT(j))
// `length` := len(x) of a local array, map or string, the global of names index `name` still
// holding len and read through the function cache's hit (LOAD_GLOBAL's bookkeeping), while one
// thread runs in this machine's own name space; `fallback` (a DEOPT) in every other case.
#define CACHED_LEN(name, x, length, fallback)                                                 \
  do {                                                                                      \
    UnitView* u_ = frame->unit;                                                             \
    if (static_cast<uint32_t>(name) >= u_->nnames || u_->home || globals_->shared() ||      \
        value::ConcurrentUse()) {                                                           \
      fallback;                                                                             \
    }                                                                                       \
    GlobalSlot* g_ = u_->slots[name];                                                       \
    if (!g_ || g_->id >= fcache_.size() || !g_->value.isObject() ||                         \
        g_->value.asObject() != lenFn_) {                                                   \
      fallback;                                                                             \
    }                                                                                       \
    FunctionCacheEntry& e_ = fcache_[g_->id];                                               \
    if (e_.version != g_->version) fallback;                                                \
    length = LengthOf(x);                                                                   \
    if (length < 0) fallback;                                                               \
    e_.lastAccess = ++fcacheTick_;                                                          \
    ++e_.accessCount;                                                                       \
    ++cacheHits;                                                                            \
  } while (0)

op_fused_index_const : {
  if (ip[-1].CacheSlot) goto index_chain;
  const Value* e;
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ || !(e = ElementAt(LOCAL(0), CONSTANT(1)))) {
    DEOPT(kLoadVar);
  }
  CopyInto(sp++, *e);
  FINISH(3);
}

// xs[a OP b OP c OP d ...] of an array and integers (kFusedIndexConst's chain form; each
// operator counted as its instruction would count it): the element pushed, or stored by a
// STORE_VAR of a local slot right after.
index_chain : {
  const Value* e;
  if (sp > fusedLimit_ || !(e = ChainElement(frame->base, frame->consts, ip - 1))) {
    DEOPT(kLoadVar);
  }
  unsigned terms = ip[-1].CacheSlot;
  pool += terms - 1;
  ip += 2 * terms;
  if (ip->Op == Opcode::kStoreVar &&
      static_cast<uint32_t>(ip->Operand) < static_cast<uint32_t>(frame->slots)) {
    // Copied out first: the store may drop the last reference to the array.
    Value element = *e;
    StoreLocal(frame->base[ip->Operand], std::move(element));
    ++ip;
    DISPATCH();
  }
  CopyInto(sp++, *e);
  DISPATCH();
}

op_fused_index_const_store : {
  const Value* e;
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ || !(e = ElementAt(LOCAL(0), CONSTANT(1)))) {
    DEOPT(kLoadVar);
  }
  // Copied out first: the store may drop the last reference to the container.
  Value element = *e;
  StoreLocal(LOCAL(3), std::move(element));
  FINISH(4);
}

// xs[i] = xs[i] OP v: the element, a number, replaced by the result in place.
op_fused_elem_update : {
  Value* e;
  Value res;
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ || !(e = ElementSlot(LOCAL(0), LOADED(1))) ||
      !FusedArithOf(OPCODE(6), *e, LOADED(5), res)) {
    DEOPT(kLoadVar);
  }
  new (e) Value(res);  // the element held a number: nothing to release
  ++pool;
  FINISH(8);
}

// xs[i] = xs[i] +/- a * b, and xs[i] = xs[i] +/- a * ys[j] (a run of 12: instruction 7 is no
// MUL but the element's index). Floats in arrays here, anything else by ElemUpdateProductAny.
op_fused_elem_update_product : {
  Value* e;
  if (OPCODE(7) == Opcode::kMul) {
    if (sp <= fusedLimit_ && !value::ConcurrentUse() && (e = ArraySlotAt(LOCAL(0), LOADED(1))) &&
        e->isFloat() && LOCAL(5).isFloat() && LOCAL(6).isFloat()) [[likely]] {
      double p = LOCAL(5).asFloat() * LOCAL(6).asFloat();
      // The element held a float: nothing to release.
      new (e) Value(Value::Float(OPCODE(8) == Opcode::kSub ? e->asFloat() - p : e->asFloat() + p));
      pool += 2;
      FINISH(10);
    }
  } else {
    const Value* b;
    if (sp <= fusedLimit_ && !value::ConcurrentUse() && (e = ArraySlotAt(LOCAL(0), LOADED(1))) &&
        (b = ArraySlotAt(LOCAL(6), LOADED(7))) && e->isFloat() && LOCAL(5).isFloat() &&
        b->isFloat()) [[likely]] {
      double p = LOCAL(5).asFloat() * b->asFloat();
      new (e) Value(Value::Float(OPCODE(10) == Opcode::kSub ? e->asFloat() - p : e->asFloat() + p));
      pool += 2;
      FINISH(12);
    }
  }
  if (sp > fusedLimit_ || !ElemUpdateProductAny(base, frame->consts, ip - 1)) DEOPT(kLoadVar);
  pool += 2;
  if (OPCODE(7) == Opcode::kMul) FINISH(10);
  FINISH(12);
}

// xs[i] = v, m[k] = v.
op_fused_elem_store : {
  if (sp <= fusedLimit_ && !value::ConcurrentUse() &&
      StoreScalarElement(LOCAL(0), LOADED(1), LOADED(2))) [[likely]] {
    FINISH(4);
  }
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ || !Plain(LOADED(2)) ||
      !StoreElement(LOCAL(0), LOADED(1), LOADED(2))) {
    DEOPT(kLoadVar);
  }
  FINISH(4);
}

// xs[i] = ys[j].
op_fused_elem_copy : {
  const Value* from;
  if (!OwnedHere(LOCAL(0)) || !OwnedHere(LOCAL(2)) || sp > fusedLimit_ ||
      !(from = ElementAt(LOCAL(2), LOADED(3))) ||
      !(StoreScalarElement(LOCAL(0), LOADED(1), *from) ||
        StoreElement(LOCAL(0), LOADED(1), *from))) {
    DEOPT(kLoadVar);
  }
  FINISH(6);
}

// m[k] = a OP b, xs[i] = k - w: the number computed stored as the element.
op_fused_elem_store_arith : {
  Value res;
  if (sp > fusedLimit_ || !StoredArith(OPCODE(4), LOADED(2), LOADED(3), res)) DEOPT(kLoadVar);
  if (!value::ConcurrentUse() && StoreScalarElement(LOCAL(0), LOADED(1), res)) [[likely]] {
    ++pool;
    FINISH(6);
  }
  if (!OwnedHere(LOCAL(0)) || !StoreElement(LOCAL(0), LOADED(1), res)) DEOPT(kLoadVar);
  ++pool;
  FINISH(6);
}

// The container and index of an element store whose value the next instructions compute,
// left in the frame for the store: two nulls take their places.
op_fused_store_pair : {
  const Value& c = LOCAL(0);
  if (sp <= fusedLimit_ && c.isObject() && c.asObject()->kind() == value::ObjectKind::kArray &&
      LOADED(1).isInteger()) [[likely]] {
    new (sp) Value();
    new (sp + 1) Value();
    sp += 2;
    storePair_ = ip - 1;
    FINISH(2);
  }
  storePair_ = nullptr;
  DEOPT(kLoadVar);
}

// The operator computing an element store's value, and the store.
op_fused_op_store : {
  const Value* r;
  Value* l = sp - 1;  // the left operand, the container and index (or the pair's nulls) beneath
  int n = 3;
  const Instruction* pair = ip[-1].CacheLayout ? ip - 1 - ip[-1].CacheLayout : nullptr;
  if (pair != storePair_) pair = nullptr;  // it pushed them
  switch (ip[-1].CacheSlot & 3) {
    case kOpStoreStack:
      r = sp - 1;
      l = sp - 2;
      n = 2;
      break;
    case kOpStoreVar:
      r = &LOCAL(0);
      break;
    case kOpStoreConst:
      r = &CONSTANT(0);
      break;
    default:
      if (!OwnedHere(LOCAL(0)) || !(r = ElementAt(LOCAL(0), LOADED(1)))) goto op_store_fallback;
      n = 5;
      break;
  }
  {
    Value res;
    if (l < frame->floor ||
        !StoredArith(static_cast<Opcode>(kArithOpcodes[ip[-1].CacheSlot >> 2]), *l, *r, res)) {
      goto op_store_fallback;
    }
    if (pair) {
      // An array and an integer, as the pair found them.
      auto* a = static_cast<value::Array*>(base[pair->Operand].asObject());
      uint64_t i = static_cast<uint64_t>(
          (pair[1].Op == Opcode::kLoadVar ? base[pair[1].Operand]
                                          : frame->consts[pair[1].Operand])
              .asInteger());
      auto& e = a->Elements();
      // While tasks run, only an array no other thread holds is looked at.
      if ((value::ConcurrentUse() && !OwnedHere(base[pair->Operand])) ||
          i >= e.size() || e[static_cast<size_t>(i)].isObject()) {
        goto op_store_fallback;
      }
      new (&e[static_cast<size_t>(i)]) Value(res.tag(), res.asInteger());
      sp = l - 2;
    } else {
      if (l - 2 < frame->floor || !StoreNumberOnStack(l - 2, res)) goto op_store_fallback;
      sp = l - 2;
    }
  }
  ++pool;
  FINISH(n);
op_store_fallback:
  if (pair) {
    // The pair's values in their places, as the loads would have put them.
    CopyInto(l - 2, base[pair->Operand]);
    CopyInto(l - 1, pair[1].Op == Opcode::kLoadVar ? base[pair[1].Operand]
                                                   : frame->consts[pair[1].Operand]);
  }
  switch (ip[-1].CacheSlot & 3) {
    case kOpStoreStack:
      inOp = static_cast<Opcode>(kArithOpcodes[ip[-1].CacheSlot >> 2]);
      GOTO_OPERATOR();
    case kOpStoreConst:
      DEOPT(kLoadConst);
    default:
      DEOPT(kLoadVar);
  }
}

// The operator computing a field's value and the FIELD_SET, the struct beneath the operands
// (kFusedFieldStore marked kFieldStoreOp), stored as FIELD_SET stores it: two floats under
// + - * computed here, other numbers out of line. n is the run's length, l and r the operands.
#define STORE_FIELD(n, l, r)                                                                  \
  {                                                                                           \
    Value* at = &(l) - 1; /* the struct */                                                    \
    value::Struct* st;                                                                        \
    size_t f;                                                                                 \
    if (at < frame->floor || value::ConcurrentUse() || !(st = at->as<value::Struct>()) ||     \
        (f = FieldCodeAt(ip[(n) - 2], st, frame)) == 0) {                                     \
      goto op_store_field_fallback;                                                           \
    }                                                                                         \
    Value::Tag tag = Value::Tag::kFloat;                                                      \
    int64_t bits;                                                                             \
    unsigned op = (kind >> 2) & 7;                                                            \
    if ((l).isFloat() && (r).isFloat() && op < 3) {                                           \
      double a = (l).asFloat(), b = (r).asFloat();                                            \
      bits = std::bit_cast<int64_t>(op == 0 ? a + b : op == 1 ? a - b : a * b);               \
    } else {                                                                                  \
      Value res;                                                                              \
      if (!StoredArithRest(static_cast<Opcode>(kArithOpcodes[op]), l, r, res)) {              \
        goto op_store_field_fallback;                                                         \
      }                                                                                       \
      tag = res.tag();                                                                        \
      bits = res.asInteger();                                                                 \
    }                                                                                         \
    Value& field = FieldOfCode(st, f);                                                        \
    value::Object* old = field.isObject() ? field.asObject() : nullptr;                       \
    new (&field) Value(tag, bits);                                                            \
    new (at) Value(); /* the stack's reference to the struct, dropped after the store */      \
    st->releaseUnshared();                                                                    \
    if (old) old->releaseUnshared();                                                          \
    sp = at;                                                                                  \
    ++pool;                                                                                   \
    FINISH(n);                                                                                \
  }
op_store_field : {
  uint8_t kind = ip[-1].CacheSlot;
  switch (kind & 3) {
    case kOpStoreStack:
      STORE_FIELD(2, sp[-2], sp[-1]);
    case kOpStoreVar:
      STORE_FIELD(3, sp[-1], LOCAL(0));
    default:
      STORE_FIELD(3, sp[-1], CONSTANT(0));
  }
op_store_field_fallback:
  switch (kind & 3) {
    case kOpStoreStack:
      inOp = static_cast<Opcode>(kArithOpcodes[(kind >> 2) & 7]);
      GOTO_OPERATOR();
    case kOpStoreConst:
      DEOPT(kLoadConst);
    default:
      DEOPT(kLoadVar);
  }
}
#undef STORE_FIELD

// t := a[i]; a[i] = a[j]; a[j] = t of an array, i and j in range.
op_fused_swap : {
  if (ip[-1].CacheSlot != 0) goto threaded_jump;
  value::Array* a = LOCAL(0).as<value::Array>();
  const Value& i = LOCAL(1);
  const Value& j = LOCAL(7);
  if (!a || !i.isInteger() || !j.isInteger() || sp > fusedLimit_ ||
      static_cast<uint64_t>(i.asInteger()) >= a->Elements().size() ||
      static_cast<uint64_t>(j.asInteger()) >= a->Elements().size() || !OwnedHere(LOCAL(0))) {
    DEOPT(kLoadVar);
  }
  Value& x = a->Elements()[static_cast<size_t>(i.asInteger())];
  Value& y = a->Elements()[static_cast<size_t>(j.asInteger())];
  StoreLocal(LOCAL(3), Value(x));
  std::swap(x, y);
  FINISH(14);
}

// A JUMP whose target was found in the code when the code was prepared; past the JUMPs, or the
// endless loop's head, at its target: counted as the instructions it passes too (their ip moves
// would have counted them), and polled as a back-edge is.
threaded_jump : {
  counted += (static_cast<intptr_t>(ip[-1].CacheSlot) - 1) *
             static_cast<intptr_t>(sizeof(Instruction));
  JUMP_TO(ip + static_cast<int16_t>(ip[-1].CacheLayout));
  MORVITH_SAFEPOINT();
  DISPATCH();
}

// t := a[i]; a[i] = a[i +/- k]; a[i +/- k] = t, both indices in range (the two sums counted as
// the ADDs or SUBs would count them).
op_fused_swap_offset : {
  value::Array* a = LOCAL(0).as<value::Array>();
  const Value& i = LOCAL(1);
  Value j;
  if (!a || !i.isInteger() || sp > fusedLimit_ ||
      !(OPCODE(9) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(i, LOADED(8), j)
                                  : FusedArith<Opcode::kSub>(i, LOADED(8), j)) ||
      !j.isInteger() || static_cast<uint64_t>(i.asInteger()) >= a->Elements().size() ||
      static_cast<uint64_t>(j.asInteger()) >= a->Elements().size() || !OwnedHere(LOCAL(0))) {
    DEOPT(kLoadVar);
  }
  Value& x = a->Elements()[static_cast<size_t>(i.asInteger())];
  Value& y = a->Elements()[static_cast<size_t>(j.asInteger())];
  StoreLocal(LOCAL(3), Value(x));
  std::swap(x, y);
  pool += 2;
  FINISH(18);
}

// d := a[i] OP b[j]: two floats of arrays here, anything else by ElemPairAny.
op_fused_elem_pair : {
  const Value* l;
  const Value* r;
  if (sp <= fusedLimit_ && !value::ConcurrentUse() && (l = ArraySlotAt(LOCAL(0), LOADED(1))) &&
      (r = ArraySlotAt(LOCAL(3), LOADED(4))) && l->isFloat() && r->isFloat()) [[likely]] {
    double a = l->asFloat(), b = r->asFloat(), o;
    switch (OPCODE(6)) {
      case Opcode::kAdd:
        o = a + b;
        break;
      case Opcode::kSub:
        o = a - b;
        break;
      case Opcode::kMul:
        o = a * b;
        break;
      default:
        if (b == 0) goto elem_pair_any;
        o = a / b;
        break;
    }
    StoreScalar(LOCAL(7), Value::Tag::kFloat, std::bit_cast<int64_t>(o));
    ++pool;
    FINISH(8);
  }
elem_pair_any : {
  Value res;
  if (sp > fusedLimit_ || !ElemPairAny(base, frame->consts, ip - 1, res)) DEOPT(kLoadVar);
  StoreScalar(LOCAL(7), res.tag(), res.asInteger());
  ++pool;
  FINISH(8);
}
}

// if xs[i] CMP v.
op_fused_elem_compare : {
  int res;
  if (sp > fusedLimit_ || (res = ElementCompare(frame->base, frame->consts, ip - 1)) < 0) {
    DEOPT(kLoadVar);
  }
  ++pool;
  FINISH_BRANCH(6, res);
}

// xs[i] CMP v with no branch after: the Boolean pushed, or joined to a Boolean beneath by the AND
// or OR that follows (counted as that instruction too, with its pool hit), and the branch after
// that taken here; and s CMP xs[i] of a number on the stack.
op_fused_elem_test : {
  if (ip[-1].CacheSlot & kElemTestSum) goto elem_test_sum;
  const Value* l;
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ || !(l = ElementAt(LOCAL(0), LOADED(1)))) {
    DEOPT(kLoadVar);
  }
  bool res;
  const Value* r;
  if (OPCODE(3) == Opcode::kLoadVar) {
    r = &LOCAL(3);
  } else if (OPCODE(3) == Opcode::kLoadConst) {
    r = &CONSTANT(3);
  } else {
    // s CMP xs[i] of a number s on the stack: the Boolean in its place, branched on by a
    // JUMP_IF_FALSE right after, or joined as below.
    const Value& s = sp[-1];
    if (sp <= frame->floor || !Scalar(s)) DEOPT(kLoadVar);
    if (s.isInteger() && l->isInteger()) {
      res = MaskCompare(ip[-1].CacheSlot & 7, s.asInteger(), l->asInteger());
    } else if (!FusedCompareAny(OPCODE(3), s, *l, res)) {
      DEOPT(kLoadVar);
    }
    const Instruction* next = ip + 3;
    if (next->Op == Opcode::kJumpIfFalse) {
      --sp;
      ++pool;
      FINISH_BRANCH(5, res);
    }
    if ((next->Op == Opcode::kAnd || next->Op == Opcode::kOr) && sp - frame->floor >= 2 &&
        sp[-2].tag() == Value::Tag::kBoolean) {
      bool both =
          next->Op == Opcode::kAnd ? sp[-2].asBoolean() && res : sp[-2].asBoolean() || res;
      pool += 2;
      --sp;
      ip = next + 1;
      if (ip->Op == Opcode::kJumpIfFalse) {
        --sp;
        FINISH_BRANCH(2, both);
      }
      sp[-1] = Value::Boolean(both);
      DISPATCH();
    }
    new (sp - 1) Value(Value::Boolean(res));
    ++pool;
    FINISH(4);
  }
  if (l->isInteger() && r->isInteger()) {
    res = MaskCompare(ip[-1].CacheSlot & 7, l->asInteger(), r->asInteger());
  } else if (!FusedCompareAny(OPCODE(4), *l, *r, res)) {
    DEOPT(kLoadVar);
  }
  const Instruction* next = ip + 4;
  JOIN_TO_AND_OR(next, res);
  new (sp++) Value(Value::Boolean(res));
  ++pool;
  FINISH(5);
}

// xs[i] +/- k CMP ys[j] of integer elements (the sum counted as the ADD or SUB would count it),
// pushed, joined or branched on as the load form's answer.
elem_test_sum : {
  int res;
  if (sp > fusedLimit_ || (res = ElementSumTest(frame->base, frame->consts, ip - 1)) < 0) {
    DEOPT(kLoadVar);
  }
  // Joined to the Boolean beneath by the AND after it and branched on by the JUMP_IF_FALSE after
  // that, both known when the code was prepared (each counted, with their pool hit).
  if ((ip[-1].CacheSlot & kElemTestFollow) && sp > frame->floor &&
      sp[-1].tag() == Value::Tag::kBoolean) {
    bool both = sp[-1].asBoolean() && res;
    pool += 3;
    --sp;
    ip += 10;
    if (!both) JUMP_TO(ip + ip[-1].Operand);
    DISPATCH();
  }
  ++pool;
  BRANCH_JOIN_OR_PUSH(8, res);
}

// if xs[i] CMP ys[j], if xs[i] CMP ys[a +/- b]: two elements compared (the offset's sum counted
// as the ADD or SUB would count it).
op_fused_elem_pair_branch : {
  int res;
  if (sp > fusedLimit_ || (res = ElementPairTest(frame->base, frame->consts, ip - 1)) < 0) {
    DEOPT(kLoadVar);
  }
  int n = OPCODE(5) != Opcode::kIndexGet ? 10 : 8;
  if (n == 10) ++pool;
  if (OPCODE(n - 1) != Opcode::kJumpIfFalse) {
    // No branch after the comparison: its Boolean pushed, or joined to a Boolean beneath by the
    // AND or OR that follows (counted as that instruction too, with its pool hit), and the
    // branch after that taken here (`a[j] < a[i] and ...`).
    const Instruction* next = ip + n - 2;
    if (ip[-1].CacheSlot & kElemTestChain) {
      // The sum test after it joins this Boolean by its AND and branches (`if a[j] < a[i] and
      // d[j] + 1 > d[i] {`): both run here, counted as that run and the AND and JUMP_IF_FALSE
      // after it, with their pool hits.
      if (int second = ElementSumTest(frame->base, frame->consts, next); second >= 0) {
        pool += 4;
        ip = next + 11;
        if (!(res && second)) JUMP_TO(ip + ip[-1].Operand);
        DISPATCH();
      }
    }
    JOIN_TO_AND_OR(next, res);
    new (sp++) Value(Value::Boolean(res));
    ++pool;
    FINISH(n - 1);
  }
  ++pool;
  FINISH_BRANCH(n, res);
}

// d := s + x * y (or - x * y) of a local and two elements `xs[i]` or `m[i][j]` of local arrays or
// maps, while one thread runs (`sum += a[k] * b[k][j]`). Instruction k of the run is the MUL.
op_fused_dot_step : {
  uint8_t shape = ip[-1].CacheSlot;
  if (sp > fusedLimit_ || value::ConcurrentUse()) DEOPT(kLoadVar);
  const Value* x = ElementAt(LOCAL(1), LOADED(2));
  int j = 4;  // where Y begins
  if (x && (shape & 1)) {
    x = Plain(LOCAL(4)) ? ElementAt(*x, LOCAL(4)) : nullptr;
    j = 6;
  }
  if (!x) DEOPT(kLoadVar);
  const Value* y = ElementAt(LOCAL(j), LOADED(j + 1));
  int k = j + 3;
  if (y && (shape & 2)) {
    y = Plain(LOCAL(j + 3)) ? ElementAt(*y, LOCAL(j + 3)) : nullptr;
    k = j + 5;
  }
  Value product;
  Value res;
  if (!y || !FusedArith<Opcode::kMul>(*x, *y, product) ||
      !(OPCODE(k + 1) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(LOCAL(0), product, res)
                                      : FusedArith<Opcode::kSub>(LOCAL(0), product, res))) {
    DEOPT(kLoadVar);
  }
  StoreScalar(LOCAL(k + 2), res.tag(), res.asInteger());
  pool += 2;
  FINISH(k + 3);
}

// x CMP v or x CMP k of a number x on the stack above a Boolean b, then b AND the result and the
// branch on it (`for i < n and x <= 4.0`): neither Boolean is pushed (counted as the four
// instructions, with the comparison's and the AND's pool hits).
op_fused_compare_and : {
  if (ip[-1].CacheSlot) goto and_float_test;
  bool var = static_cast<uint8_t>(ip[-1].Op) == kFusedCompareVarAnd;
  const Value& r = var ? LOCAL(0) : CONSTANT(0);
  const Value& l = sp[-1];
  bool c;
  if (sp - frame->floor < 2 || sp > fusedLimit_ || sp[-2].tag() != Value::Tag::kBoolean) {
    if (var) DEOPT(kLoadVar);
    DEOPT(kLoadConst);
  }
  if (l.isFloat() && r.isFloat()) {
    c = CompareNumbers(OPCODE(1), l.asFloat(), r.asFloat());
  } else if (l.isInteger() && r.isInteger()) {
    c = CompareNumbers(OPCODE(1), l.asInteger(), r.asInteger());
  } else if (l.isObject() || !FusedCompareAny(OPCODE(1), l, r, c)) {
    if (var) DEOPT(kLoadVar);
    DEOPT(kLoadConst);
  }
  bool res = sp[-2].asBoolean() && c;
  sp -= 2;
  pool += 2;
  FINISH_BRANCH(4, res);
}

// for i CMP n and a CMP v, for i CMP n and a OP b CMP v (kAndFloatSum): an integer counter and
// floats here, any other numbers by AndFloatTestAny, anything else unfused.
// The end of such a test: x CMP v of the floats by the comparison's number in `form` (from
// kAndFloatOrderShift), the counter's test (`i < n` at once, the others by their answers,
// CompareMask), the AND and the branch, n instructions and k pool hits in all.
#define AND_FLOAT_END(x, v, n, k)                                                   \
  do {                                                                              \
    bool res_;                                                                      \
    switch (form >> kAndFloatOrderShift & 3) {                                      \
      case 0:                                                                       \
        res_ = (x) < (v);                                                           \
        break;                                                                      \
      case 1:                                                                       \
        res_ = (x) > (v);                                                           \
        break;                                                                      \
      case 2:                                                                       \
        res_ = (x) <= (v);                                                          \
        break;                                                                      \
      default:                                                                      \
        res_ = (x) >= (v);                                                          \
        break;                                                                      \
    }                                                                               \
    res_ = res_ && ((form & 7) == CompareMask(Opcode::kLt)                          \
                        ? LOCAL(0).asInteger() < LOADED(1).asInteger()              \
                        : MaskCompare(form & 7, LOCAL(0).asInteger(), LOADED(1).asInteger())); \
    pool += (k);                                                                    \
    FINISH_BRANCH(n, res_);                                                         \
  } while (0)
and_float_test : {
  uint8_t form = ip[-1].CacheSlot;
  if (sp > fusedLimit_ || !LOCAL(0).isInteger() || !LOADED(1).isInteger()) goto and_float_any;
  if (form & kAndFloatSum) goto and_float_sum;
  if (form & kAndFloatNorm) goto and_float_norm;
  if (!LOCAL(3).isFloat() || !LOADED(4).isFloat()) goto and_float_any;
  AND_FLOAT_END(LOCAL(3).asFloat(), LOADED(4).asFloat(), 8, 3);
}
and_float_sum : {
  uint8_t form = ip[-1].CacheSlot;
  if (!LOCAL(3).isFloat() || !LOADED(4).isFloat() || !LOADED(6).isFloat()) goto and_float_any;
  double a = LOCAL(3).asFloat(), b = LOADED(4).asFloat();
  double x = OPCODE(5) == Opcode::kAdd ? a + b : OPCODE(5) == Opcode::kSub ? a - b : a * b;
  AND_FLOAT_END(x, LOADED(6).asFloat(), 10, 4);
}
and_float_norm : {
  uint8_t form = ip[-1].CacheSlot;
  if (!LOCAL(3).isFloat() || !LOADED(4).isFloat() || !LOADED(6).isFloat() ||
      !LOADED(7).isFloat() || !LOADED(10).isFloat()) {
    goto and_float_any;
  }
  double p = LOCAL(3).asFloat() * LOADED(4).asFloat();
  double q = LOADED(6).asFloat() * LOADED(7).asFloat();
  AND_FLOAT_END(OPCODE(9) == Opcode::kAdd ? p + q : p - q, LOADED(10).asFloat(), 14, 6);
}
#undef AND_FLOAT_END
and_float_any : {
  uint8_t form = ip[-1].CacheSlot;
  int res;
  if (sp > fusedLimit_ || (res = AndFloatTestAny(base, frame->consts, ip - 1)) < 0) {
    DEOPT(kLoadVar);
  }
  // 8 instructions and 3 pool hits, 10 and 4 with the sum, 14 and 6 with the products.
  int more = form & kAndFloatSum ? 1 : form & kAndFloatNorm ? 3 : 0;
  pool += 3 + more;
  ip += 7 + 2 * more;
  if (!res) JUMP_TO(ip + ip[-1].Operand);
  DISPATCH();
}

// d := v OP xs[i] and if v CMP xs[i], of a local and an element; a loop's test i CMP len(xs).
op_fused_var_elem : {
  if (ip[-1].CacheSlot >= kVarLenBranch) goto var_len_branch;
  const Value* e;
  if (!OwnedHere(LOCAL(1)) || sp > fusedLimit_ || !(e = ElementAt(LOCAL(1), LOADED(2)))) {
    DEOPT(kLoadVar);
  }
  if (ip[-1].CacheSlot == kVarElemStore) {
    Value res;
    if (!FusedArithOf(OPCODE(4), LOCAL(0), *e, res)) DEOPT(kLoadVar);
    StoreScalar(LOCAL(5), res.tag(), res.asInteger());
    ++pool;
    FINISH(6);
  }
  bool res;
  if (LOCAL(0).isInteger() && e->isInteger()) {
    res = CompareNumbers<int64_t>(OPCODE(4), LOCAL(0).asInteger(), e->asInteger());
  } else if (!FusedCompareAny(OPCODE(4), LOCAL(0), *e, res)) {
    DEOPT(kLoadVar);
  }
  ++pool;
  FINISH_BRANCH(6, res);
}

// A loop's test i CMP len(xs), of an integer local and an array, map or string, with the global
// read as kFusedLen reads it (counted as the six instructions, the length's and the Boolean's
// pool hits included).
var_len_branch : {
  if (ip[-1].CacheSlot != kVarLenBranch) goto var_sum_branch;
  const Value& v = LOCAL(0);
  if (!v.isInteger() || sp > fusedLimit_) DEOPT(kLoadVar);
  int64_t length;
  CACHED_LEN(OPERAND(1), LOCAL(2), length, DEOPT(kLoadVar));
  pool += 2;
  bool res = CompareNumbers<int64_t>(OPCODE(4), v.asInteger(), length);
  FINISH_BRANCH(6, res);
}

// a CMP b +/- c (instruction 2 a load) or a +/- b CMP c (instruction 2 the operator) of integer
// locals and constants, and the branch on it (counted as the six instructions, the sum's and the
// Boolean's pool hits included); anything else runs unfused.
var_sum_branch : {
  bool right = OPCODE(2) == Opcode::kLoadVar || OPCODE(2) == Opcode::kLoadConst;
  const Value& a = LOCAL(0);
  const Value& b = LOADED(1);
  const Value& c = right ? LOADED(2) : LOADED(3);
  if (!a.isInteger() || !b.isInteger() || !c.isInteger() || sp > fusedLimit_) DEOPT(kLoadVar);
  int64_t l = a.asInteger();
  int64_t r = c.asInteger();
  if (right) {
    r = OPCODE(3) == Opcode::kAdd ? value::WrapAdd(b.asInteger(), r)
                                  : value::WrapSub(b.asInteger(), r);
  } else {
    l = OPCODE(2) == Opcode::kAdd ? value::WrapAdd(l, b.asInteger())
                                  : value::WrapSub(l, b.asInteger());
  }
  pool += 2;
  bool res = CompareNumbers<int64_t>(OPCODE(4), l, r);
  FINISH_BRANCH(6, res);
}

// xs[a +/- b]: the key computed, then read as kFusedIndexConst reads.
op_fused_index_offset : {
  const Value* e;
  const value::Array* arr = LOCAL(0).as<value::Array>();
  if (arr && LOCAL(1).isInteger() && LOADED(2).isInteger() && sp <= fusedLimit_ &&
      OwnedHere(LOCAL(0))) [[likely]] {
    // An array's element at an integer sum, wrapped as ADD and SUB wrap it.
    int64_t a = LOCAL(1).asInteger();
    int64_t b = LOADED(2).asInteger();
    auto k = static_cast<uint64_t>(OPCODE(3) == Opcode::kAdd ? value::WrapAdd(a, b)
                                                              : value::WrapSub(a, b));
    if (k >= arr->Elements().size()) DEOPT(kLoadVar);
    e = &arr->Elements()[static_cast<size_t>(k)];
  } else {
    Value key;
    if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ ||
        !(OPCODE(3) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(LOCAL(1), LOADED(2), key)
                                    : FusedArith<Opcode::kSub>(LOCAL(1), LOADED(2), key)) ||
        !(e = ElementAt(LOCAL(0), key))) {
      DEOPT(kLoadVar);
    }
  }
  if (uint8_t kind = ip[-1].CacheSlot; kind != kOffsetRead) {
    if (sp > frame->floor) {
      // The element and the value beneath it under the operator that follows (counted as that
      // instruction too, with its pool hit): two numbers, or two Booleans under AND or OR;
      // anything else pushes the element for it.
      Value& s = sp[-1];
      if (s.isInteger() && e->isInteger()) {
        int64_t x = s.asInteger();
        int64_t y = e->asInteger();
        if (kind == kOffsetArith) {
          new (&s) Value(Value::Integer(OPCODE(5) == Opcode::kAdd   ? value::WrapAdd(x, y)
                                        : OPCODE(5) == Opcode::kSub ? value::WrapSub(x, y)
                                                                    : value::WrapMul(x, y)));
          pool += 2;
          FINISH(6);
        }
        if (kind == kOffsetBranch) {
          bool res = CompareNumbers<int64_t>(OPCODE(5), x, y);
          --sp;
          pool += 2;
          FINISH_BRANCH(7, res);
        }
      } else if (kind >= kOffsetJoin) {
        if (s.tag() == Value::Tag::kBoolean && e->tag() == Value::Tag::kBoolean) {
          bool res = OPCODE(5) == Opcode::kAnd ? s.asBoolean() && e->asBoolean()
                                               : s.asBoolean() || e->asBoolean();
          pool += 2;
          if (kind == kOffsetJoinBranch) {
            --sp;
            FINISH_BRANCH(7, res);
          }
          new (&s) Value(Value::Boolean(res));
          FINISH(6);
        }
      } else if (kind == kOffsetArith) {
        Value res;
        if (FusedArithOf(OPCODE(5), s, *e, res)) {
          new (&s) Value(res);  // s held a number: nothing to release
          pool += 2;
          FINISH(6);
        }
      } else if (bool res;
                 kind == kOffsetBranch && Scalar(s) && FusedCompareAny(OPCODE(5), s, *e, res)) {
        --sp;
        pool += 2;
        FINISH_BRANCH(7, res);
      }
    }
    if (kind == kOffsetStore) {
      // Copied out first: the store may drop the last reference to the array.
      Value element = *e;
      StoreLocal(LOCAL(5), std::move(element));
      ++pool;
      FINISH(6);
    }
    if (kind == kOffsetTest) {
      // xs[a +/- b] CMP v: the Boolean branched on by a JUMP_IF_FALSE right after, joined to a
      // Boolean beneath by AND or OR (and the branch after that taken), or pushed; the sum
      // counted as the ADD or SUB would count it.
      bool res;
      if (!CompareScalars(OPCODE(6), *e, LOADED(5), res)) DEOPT(kLoadVar);
      ++pool;
      BRANCH_JOIN_OR_PUSH(6, res);
    }
  }
  CopyInto(sp++, *e);
  ++pool;
  FINISH(5);
}

// The element k of arr that a 7-instruction index run read: stored into a local by the
// STORE_VAR after it (`up := d[row - W + j]`), copied out first as the store may drop the last
// reference to the array, or pushed.
#define SEVEN_RUN_ELEMENT(arr, k)                                                    \
  do {                                                                               \
    if (ip[6].Op == Opcode::kStoreVar &&                                             \
        static_cast<uint32_t>(ip[6].Operand) < static_cast<uint32_t>(frame->slots)) { \
      Value element_ = (arr)->Elements()[static_cast<size_t>(k)];                    \
      StoreLocal(base[ip[6].Operand], std::move(element_));                   \
      FINISH(8);                                                                     \
    }                                                                                \
    CopyInto(sp++, (arr)->Elements()[static_cast<size_t>(k)]);                       \
    FINISH(7);                                                                       \
  } while (0)

// xs[a +/- b] = v, and xs[a +/- b] = ys[j] of a number, Boolean or None (a run of 8:
// instruction 5 is no INDEX_SET but the element's index).
op_fused_index_offset_store : {
  Value key;
  if (OPCODE(5) != Opcode::kIndexSet) {
    if (OPCODE(5) == Opcode::kAdd || OPCODE(5) == Opcode::kSub || OPCODE(5) == Opcode::kMul) {
      goto index_offset_sum;
    }
    const Value* e;
    if (!OwnedHere(LOCAL(0)) || !OwnedHere(LOCAL(4)) || sp > fusedLimit_ ||
        !(OPCODE(3) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(LOCAL(1), LOADED(2), key)
                                    : FusedArith<Opcode::kSub>(LOCAL(1), LOADED(2), key)) ||
        !(e = ElementAt(LOCAL(4), LOADED(5))) || !StoreScalarElement(LOCAL(0), key, *e)) {
      DEOPT(kLoadVar);
    }
    ++pool;
    FINISH(8);
  }
  if (!OwnedHere(LOCAL(0)) || sp > fusedLimit_ ||
      !(OPCODE(3) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(LOCAL(1), LOADED(2), key)
                                  : FusedArith<Opcode::kSub>(LOCAL(1), LOADED(2), key)) ||
      !(StoreScalarElement(LOCAL(0), key, LOADED(4)) ||
        (Plain(LOADED(4)) && StoreElement(LOCAL(0), key, LOADED(4))))) {
    DEOPT(kLoadVar);
  }
  ++pool;
  FINISH(6);
}

// xs[a +/- b +/- c] of an array and integers, the sums wrapped as ADD and SUB wrap them (each
// counted as its instruction would count it), pushed or stored into a local; anything else runs
// unfused.
index_offset_sum : {
  if (ip[-1].CacheSlot == kIndexProduct) goto index_product;
  const value::Array* arr = LOCAL(0).as<value::Array>();
  if (!arr || !LOCAL(1).isInteger() || !LOADED(2).isInteger() || !LOADED(4).isInteger() ||
      sp > fusedLimit_ || !OwnedHere(LOCAL(0))) {
    DEOPT(kLoadVar);
  }
  int64_t a = LOCAL(1).asInteger();
  int64_t b = LOADED(2).asInteger();
  int64_t c = LOADED(4).asInteger();
  int64_t s = OPCODE(3) == Opcode::kAdd ? value::WrapAdd(a, b) : value::WrapSub(a, b);
  auto k = static_cast<uint64_t>(OPCODE(5) == Opcode::kAdd ? value::WrapAdd(s, c)
                                                            : value::WrapSub(s, c));
  if (k >= arr->Elements().size()) DEOPT(kLoadVar);
  pool += 2;
  SEVEN_RUN_ELEMENT(arr, k);
}

// xs[a OP b OP c] of an array and integers with a MUL for either OP and an ADD, SUB or MUL for
// the other (`img[y * W + x]`, `k[3 * dy + dx]`, `t[(i + 1) * n]`), wrapped as the instructions
// wrap them (each counted as its instruction would count it), pushed or stored into a local;
// anything else runs unfused.
index_product : {
  const value::Array* arr = LOCAL(0).as<value::Array>();
  if (!arr || !LOADED(1).isInteger() || !LOADED(2).isInteger() || !LOADED(4).isInteger() ||
      sp > fusedLimit_ || !OwnedHere(LOCAL(0))) {
    DEOPT(kLoadVar);
  }
  auto k = static_cast<uint64_t>(IndexArith(
      OPCODE(5), IndexArith(OPCODE(3), LOADED(1).asInteger(), LOADED(2).asInteger()),
      LOADED(4).asInteger()));
  if (k >= arr->Elements().size()) DEOPT(kLoadVar);
  pool += 2;
  SEVEN_RUN_ELEMENT(arr, k);
}

// c[i] of an array or map on the stack and a local, while one thread runs: the element (null
// for a map's absent key) in place of the stack's reference to the container, dropped after.
op_fused_index_stack : {
  const Value* e;
  if (ip[-1].CacheSlot != kStackKey) goto index_stack_sum;
  if (sp <= frame->floor || sp > fusedLimit_ || value::ConcurrentUse() || !Plain(LOCAL(0)) ||
      !(e = ElementAt(sp[-1], LOCAL(0)))) {
    DEOPT(kLoadVar);
  }
  value::Object* c = sp[-1].asObject();
  CopyInto(sp - 1, *e);
  c->release();
  FINISH(2);
}

// c[a +/- b] of an array on the stack, and c[s +/- k] of an integer s computed above it, integer
// sums in range while one thread runs: the element in place of the stack's reference to the
// array, dropped after (the sum counted as the ADD or SUB would count it); anything else runs
// unfused.
index_stack_sum : {
  if (ip[-1].CacheSlot >= kStackShift) {
    if (sp - frame->floor >= 2 && sp[-1].isInteger() && !value::ConcurrentUse()) {
      if (value::Array* arr = sp[-2].as<value::Array>()) {
        int64_t s = sp[-1].asInteger();
        int64_t k = CONSTANT(0).asInteger();
        auto i = static_cast<uint64_t>(OPCODE(1) == Opcode::kAdd ? value::WrapAdd(s, k)
                                                                  : value::WrapSub(s, k));
        if (i < arr->Elements().size()) {
          const Value& el = arr->Elements()[static_cast<size_t>(i)];
          if (ip[-1].CacheSlot == kStackShift) {
            CopyInto(sp - 2, el);
            arr->release();
            --sp;  // the index held an integer: nothing to release
            ++pool;
            FINISH(3);
          }
          // The element compared as kFusedIndexOffset's is, with the array and the index
          // dropped from the stack.
          bool res;
          if (!CompareScalars(OPCODE(4), el, LOADED(3), res)) DEOPT(kLoadConst);
          new (sp - 1) Value();  // an integer: nothing to release
          new (sp - 2) Value();
          sp -= 2;
          arr->release();
          ++pool;
          BRANCH_JOIN_OR_PUSH(4, res);
        }
      }
    }
    DEOPT(kLoadConst);
  }
  if (sp > frame->floor && LOCAL(0).isInteger() && LOADED(1).isInteger() &&
      !value::ConcurrentUse()) {
    if (value::Array* arr = sp[-1].as<value::Array>()) {
      int64_t a = LOCAL(0).asInteger();
      int64_t b = LOADED(1).asInteger();
      auto i = static_cast<uint64_t>(OPCODE(2) == Opcode::kAdd ? value::WrapAdd(a, b)
                                                                : value::WrapSub(a, b));
      if (i < arr->Elements().size()) {
        CopyInto(sp - 1, arr->Elements()[static_cast<size_t>(i)]);
        arr->release();
        ++pool;
        FINISH(4);
      }
    }
  }
  DEOPT(kLoadVar);
}

// d := s + x * y (or - x * y) of three numbers on the stack.
op_fused_mul_add_store : {
  Value product;
  Value res;
  if (sp - frame->floor < 3 || !FusedArith<Opcode::kMul>(sp[-2], sp[-1], product) ||
      !(OPCODE(1) == Opcode::kAdd ? FusedArith<Opcode::kAdd>(sp[-3], product, res)
                                  : FusedArith<Opcode::kSub>(sp[-3], product, res))) {
    DEOPT(kMul);
  }
  new (--sp) Value();  // three numbers: nothing to release
  new (--sp) Value();
  new (--sp) Value();
  StoreScalar(LOCAL(2), res.tag(), res.asInteger());
  pool += 2;
  FINISH(3);
}

// d := k of a constant, d := s of a local (not a cell, not unwritten).
op_fused_const_local : {
  if (sp > fusedLimit_) DEOPT(kLoadConst);
  Value v = CONSTANT(0);
  StoreLocal(LOCAL(1), std::move(v));
  FINISH(2);
}

op_fused_var_local : {
  if (sp > fusedLimit_ || !Plain(LOCAL(0))) DEOPT(kLoadVar);
  Value v = LOCAL(0);
  StoreLocal(LOCAL(1), std::move(v));
  FINISH(2);
}
#undef STORE_ELEMENT
#undef LOADED
#undef OPCODE

// p.f of a local struct holding the field, or the method f of its type bound to it, while one
// thread runs.
op_fused_field : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[0], st, frame);
  if (f == 0) {
    // A struct past the layout limit at a site not yet written runs unfused.
    if (st->LayoutId() == 0) DEOPT(kLoadVar);
    new (sp) Value(LOCAL(0));
    ++sp;
    if (!structMethod(CONSTANT(1), sp[-1])) {
      ++ip;  // the failing instruction is the FIELD_GET
      goto failed;
    }
    FINISH(2);
  }
  CopyFieldUnshared(sp++, FieldOfCode(st, f));
  FINISH(2);
}

// s.m(x) with s a local map or library object whose method m this thread's entries hold and x a
// local or constant, while one thread runs: the method is called as CALL would call it, without
// a bound method (counted as the four instructions). Anything else runs as kFusedField.
op_fused_method_call : {
  const Value& recv = LOCAL(0);
  if (recv.is(value::ObjectKind::kStruct)) {
    // A struct's method (`acct.Deposit(x)`): the site runs as kFusedMethodField (its CALL is
    // marked for it) or kFusedField from now on. Run forms change only while one thread runs,
    // as the field caches in them do.
    bool paired = static_cast<uint8_t>(ip[2].Op) == kFusedPairedCall;
    if (!value::ConcurrentUse()) {
      const_cast<Instruction&>(ip[-1]).Op = Opcode(paired ? kFusedMethodField : kFusedField);
    }
    if (paired) goto op_fused_method_field;
    goto op_fused_field;
  }
  const Value& arg = ip[1].Op == Opcode::kLoadVar ? LOCAL(2) : CONSTANT(2);
  if (recv.isMap() &&
      (static_cast<const value::String*>(CONSTANT(1).asObject())->view() == "has" ||
       static_cast<const value::String*>(CONSTANT(1).asObject())->view() == "contains") &&
      value::Hashable(arg) &&
      !value::ConcurrentUse() && sp <= fusedLimit_) {
    // `m.has(k)`: the answer without the method or the call (`if m.has(k)` branches at once).
    bool found = static_cast<value::Map*>(recv.asObject())->FindNoting(arg) != nullptr;
    if (ip[3].Op == Opcode::kJumpIfFalse) {
      ip += 4;
      if (!found) {
        int64_t target = (ip - frame->code) + ip[-1].Operand;
        if (target < 0 || target >= END - frame->code) {
          FAIL_FORMAT("jump target {} out of range [0, {})", target, END - frame->code);
        }
        JUMP_TO(frame->code + target);
      }
      DISPATCH();
    }
    new (sp++) Value(Value::Boolean(found));
    FINISH(4);
  }
  if (recv.isMap() &&
      static_cast<const value::String*>(CONSTANT(1).asObject())->view() == "delete" &&
      value::Hashable(arg) && !value::ConcurrentUse() && sp <= fusedLimit_) {
    // `m.delete(k)`: the entry goes without the method or the call. The removed value is
    // dropped once the entry is gone.
    { Value removed = static_cast<value::Map*>(recv.asObject())->Remove(arg); }
    new (sp++) Value();
    FINISH(4);
  }
  const Value* method;
  if (!recv.isObject() || value::ConcurrentUse() ||
      sp > fusedLimit_ ||
      (arg.tag() == Value::Tag::kObject && arg.asObject()->kind() == value::ObjectKind::kCell) ||
      static_cast<uint8_t>(arg.tag()) > static_cast<uint8_t>(Value::Tag::kObject) ||
      (method = cachedMethod(CONSTANT(1), recv)) == nullptr) {
    // A struct's method call when the CALL is marked for it (see kFusedMethodField).
    inOp = static_cast<Opcode>(static_cast<uint8_t>(ip[2].Op) == kFusedPairedCall
                                    ? kFusedMethodField
                                    : kFusedField);
    GOTO_HANDLER();
  }
  // `b.WriteString(s)` as a statement: the append alone, counted with the POP it leaves out.
  if (method->asObject() == builderWrite_ && ip[3].Op == Opcode::kPop &&
      AppendToBuilder(recv, arg)) {
    FINISH(5);
  }
  {
    // The callee's slot holds what CALL would pass on: the receiver as argument 0 for a library
    // method, the method itself (which holds its map) for a map method.
    bool receiver = !recv.isMap();
    Value* callee = sp;
    new (sp++) Value(receiver ? recv : *method);
    new (sp++) Value(arg);
    ip += 3;
    SAVE();
    const auto& bf = *static_cast<const value::BuiltinFunction*>(method->asObject());
    CallOutcome done = receiver ? finishBuiltin(bf, callee, 2, callee)
                                : finishBuiltin(bf, callee + 1, 1, callee);
    FINISH_BUILTIN(done);
  }
}

// The method named by the constant `key` of the type of the struct st into the free slot *sp
// (it holds null; nothing is written there on failure), or `onFail`. The slot this unit remembered for the method's
// global, holding a cached callable, takes the global read's hit (LOAD_GLOBAL's bookkeeping)
// inline; everything else goes through structMethodOf.
// With `borrow`, a cached method that is a compiled function of a code unit goes in borrowed
// (see kFusedGlobalCall).
#define METHOD_INTO_TOP(key, st, borrow, onFail)                                           \
  do {                                                                                      \
    const Value* cached = nullptr;                                                          \
    methodSlot = nullptr;                                                                   \
    if (const UnitView* u = frame->unit; u->methods && !u->home && !globals_->shared()) {   \
      uint32_t layout = (st)->LayoutId();                                                   \
      const UnitView::MethodSlot* site = FindMethodSlot(*u, key, layout);                   \
      GlobalSlot* g = site ? site->slot : nullptr;                                          \
      if (layout != 0 && g && g->id < fcache_.size()) {                                     \
        FunctionCacheEntry& e = fcache_[g->id];                                             \
        if (e.version == g->version) {                                                      \
          e.lastAccess = ++fcacheTick_;                                                     \
          ++e.accessCount;                                                                  \
          ++cacheHits;                                                                      \
          cached = &g->value;                                                               \
          methodSlot = g;                                                                   \
        }                                                                                   \
      }                                                                                     \
    }                                                                                       \
    if (cached) {                                                                           \
      if ((borrow) && cached->is(value::ObjectKind::kCompiledFunction) &&                   \
          static_cast<const CompiledFunction*>(cached->asObject())->unit) {                 \
        PutBorrowedFunction(sp, static_cast<const CompiledFunction*>(cached->asObject()));  \
      } else {                                                                              \
        CopyIntoUnshared(sp, *cached);                                                      \
      }                                                                                     \
    } else if (!structMethodOf(key, st, *sp)) {                                            \
      onFail;                                                                               \
    }                                                                                       \
  } while (0)
#define CALLABLE_METHOD(v) \
  ((v).is(value::ObjectKind::kCompiledFunction) || (v).is(value::ObjectKind::kClosure))

// p.m of a local struct p read for the CALL that kFusedPairedCall marks, while one thread runs:
// a field is read as kFusedField reads it. A method of p's type that is a compiled function
// goes in the callee's place with p beneath as the argument the CALL adds (no bound method is
// made); another method is bound as FIELD_GET binds it. The arguments then sit one slot higher
// than unfused, so the read runs unfused wherever they might not fit.
op_fused_method_field : {
  methodCallee = nullptr;
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) {
    if (LOCAL(0).isMap()) goto map_method_field;
    if (LOCAL(0).isObject()) goto library_method_field;
    DEOPT(kLoadVar);
  }
  if (uint16_t n = ip[-1].CacheLayout) {
    // The method this site called last, for structs of the same layout, while the global that
    // held it is unchanged (not stored to since) and the function cache holds it unchanged (the
    // global read's hit).
    const UnitView* u = frame->unit;
    if (n <= u->nsites && !globals_->shared()) {
      const UnitView::MethodSite* way = &u->sites[(n - 1) * UnitView::kSiteWays];
      if (way->layout != st->LayoutId()) [[unlikely]] way = u->otherWay(way, st->LayoutId());
      const UnitView::MethodSite& site = *way;
      GlobalSlot* g = site.slot;
      if (g && g->version == site.version) {
        FunctionCacheEntry& e = fcache_[g->id];
        if (e.version == site.version) {
          if (ip[-1].CacheSlot >= kDirectArgs) {
            // Arguments that are loads of their own, then the CALL (see kDirectArgs): placed
            // here while each local read holds a value LOAD_VAR copies as it stands, and called
            // as the CALL calls the method the read put in place.
            int k = ip[-1].CacheSlot - kDirectArgs;
            const Instruction* args = ip + 1;
            Value* to = sp + 2;
            for (int j = 0; j < k; ++j, ++to) {
              if (args[j].Op == Opcode::kLoadConst) {
                CopyIntoUnshared(to, frame->consts[args[j].Operand]);
                continue;
              }
              const Value& a = base[args[j].Operand];
              if (static_cast<uint8_t>(a.tag()) < static_cast<uint8_t>(Value::Tag::kObject) ||
                  (a.tag() == Value::Tag::kObject &&
                   a.asObject()->kind() != value::ObjectKind::kCell)) [[likely]] {
                CopyIntoUnshared(to, a);
                continue;
              }
              while (to > sp + 2) (--to)->reset();  // the loads run one by one after all
              goto method_site_hit;
            }
            e.lastAccess = ++fcacheTick_;
            ++e.accessCount;
            ++cacheHits;
            PutBorrowedFunction(sp, static_cast<const CompiledFunction*>(site.method));
            CopyIntoUnshared(sp + 1, LOCAL(0));
            sp = to;
            ip += k + 2;  // past the FIELD_GET, the loads and the CALL
            callArgs = k + 1;
            goto borrowed_call;
          }
          if (ip[-1].CacheSlot == kPendingRead) {
            // The method alone, borrowed; the CALL adds the struct (see op_fused_paired_call).
            e.lastAccess = ++fcacheTick_;
            ++e.accessCount;
            ++cacheHits;
            PutBorrowedFunction(sp++, static_cast<const CompiledFunction*>(site.method));
            FINISH(2);
          }
        method_site_hit:
          e.lastAccess = ++fcacheTick_;
          ++e.accessCount;
          ++cacheHits;
          PutBorrowedFunction(sp, static_cast<const CompiledFunction*>(site.method));
          CopyIntoUnshared(sp + 1, LOCAL(0));
          methodCallee = sp;
          sp += 2;
          FINISH(2);
        }
      }
    }
  }
  int64_t f = FieldOrMethodSlotAt(ip[0], st, frame);
  if (f >= 0) {
    new (sp++) Value(st->FieldValue(static_cast<size_t>(f)));
    FINISH(2);
  }
  METHOD_INTO_TOP(CONSTANT(1), st, true, {
    ++ip;  // the failing instruction is the FIELD_GET
    goto failed;
  });
  if (IsBorrowedFunction(*sp) || CALLABLE_METHOD(*sp)) {
    if (uint16_t n = ip[-1].CacheLayout; n && methodSlot && IsBorrowedFunction(*sp)) {
      // Remembered for the site's next call (methodSlot: the global read through the cache).
      frame->unit->rememberSite(
          n, {st->LayoutId(), methodSlot, BorrowedFunction(*sp), methodSlot->version});
    }
    if (ip[-1].CacheSlot == kPendingRead) {
      // The arguments call: the method waits in the callee's slot (see kPendingRead), borrowed
      // when it is a compiled function of a code unit, else as a pending method.
      if (!IsBorrowedFunction(*sp)) MarkPendingMethod(sp);
      ++sp;
      FINISH(2);
    }
    CopyIntoUnshared(sp + 1, LOCAL(0));
    methodCallee = sp;
    sp += 2;
    FINISH(2);
  }
  {
    Value method = std::move(*sp);
    new (sp) Value(boundMethod(CONSTANT(1), LOCAL(0), method));
  }
  ++sp;
  FINISH(2);
}

// The same for FIELD_GET k alone, of a struct computed on the stack (`xs[i].m(a)`): the method
// (borrowed when it is a compiled function of a code unit) goes beneath the struct, which
// becomes the argument the CALL adds. The instruction's CacheLayout field holds its method
// site's number (0 for none), under which each machine remembers what the site called last, as
// for kFusedMethodField; so it is no field cache, and fields are read here or by op_slow.
op_fused_method_get : {
  methodCallee = nullptr;
  if (ip[-1].CacheSlot == kFieldReceiver) goto method_of_field;
  value::Struct* st = sp > frame->floor ? sp[-1].as<value::Struct>() : nullptr;
  // FIELD_GET's own handler may take what is no struct (`math.Sqrt(x)`): it keeps no field
  // cache for that.
  if (!st) DEOPT(kFieldGet);
  if (value::ConcurrentUse() || sp > fusedLimit_) {
    inOp = Opcode::kFieldGet;
    goto slow_with_op;
  }
  if (uint16_t n = ip[-1].CacheLayout) {
    // A layout names a fixed set of fields, so the layout remembered has no field of the name.
    const UnitView* u = frame->unit;
    if (n <= u->nsites && !globals_->shared()) {
      const UnitView::MethodSite* way = &u->sites[(n - 1) * UnitView::kSiteWays];
      if (way->layout != st->LayoutId()) [[unlikely]] way = u->otherWay(way, st->LayoutId());
      const UnitView::MethodSite& site = *way;
      GlobalSlot* g = site.slot;
      if (g && g->version == site.version) {
        FunctionCacheEntry& e = fcache_[g->id];
        if (e.version == site.version) {
          e.lastAccess = ++fcacheTick_;
          ++e.accessCount;
          ++cacheHits;
          // The struct moves up as bits; the method goes beneath it borrowed.
          new (sp) Value(sp[-1].tag(), sp[-1].asInteger());
          PutBorrowedFunction(sp - 1, static_cast<const CompiledFunction*>(site.method));
          methodCallee = sp - 1;
          ++sp;
          DISPATCH();
        }
      }
    }
  }
  if (int64_t f = st->FieldIndex(static_cast<const value::String*>(CONSTANT(0).asObject()));
      f >= 0) {
    // A field: its value replaces the struct, whose reference the stack drops.
    CopyIntoUnshared(sp - 1, st->FieldValue(static_cast<size_t>(f)));
    st->releaseUnshared();
    DISPATCH();
  }
  METHOD_INTO_TOP(CONSTANT(0), st, true, goto failed);
  if (IsBorrowedFunction(*sp) || CALLABLE_METHOD(*sp)) {
    if (uint16_t n = ip[-1].CacheLayout; n && methodSlot && IsBorrowedFunction(*sp)) {
      // Remembered for the site's next call (methodSlot: the global read through the cache).
      frame->unit->rememberSite(
          n, {st->LayoutId(), methodSlot, BorrowedFunction(*sp), methodSlot->version});
    }
    // The two values trade places as bits (no count changes).
    Value::Tag tag = sp[-1].tag();
    int64_t bits = sp[-1].asInteger();
    new (sp - 1) Value(sp[0].tag(), sp[0].asInteger());
    new (sp) Value(tag, bits);
    methodCallee = sp - 1;
    ++sp;
    DISPATCH();
  }
  {
    Value method = std::move(*sp);
    Value bound = boundMethod(CONSTANT(0), sp[-1], method);
    sp[-1] = std::move(bound);
  }
  DISPATCH();
}

// The same where the struct is the field f of a local struct, LOAD_VAR s; FIELD_GET f before
// the FIELD_GET (kFieldReceiver): on the site's remembered method, the method and the struct
// are placed as the three instructions place them; anything else runs them one by one.
method_of_field : {
  value::Struct* s = LOCAL(0).as<value::Struct>();
  if (!s || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[0], s, frame);
  if (f == 0) DEOPT(kLoadVar);
  const Value& recv = FieldOfCode(s, f);
  value::Struct* st = recv.as<value::Struct>();
  const UnitView* u = frame->unit;
  uint16_t n = ip[1].CacheLayout;
  if (!st || n > u->nsites || globals_->shared()) DEOPT(kLoadVar);
  const UnitView::MethodSite* way = &u->sites[(n - 1) * UnitView::kSiteWays];
  if (way->layout != st->LayoutId()) [[unlikely]] way = u->otherWay(way, st->LayoutId());
  GlobalSlot* g = way->slot;
  if (!g || g->version != way->version) DEOPT(kLoadVar);
  FunctionCacheEntry& e = fcache_[g->id];
  if (e.version != way->version) DEOPT(kLoadVar);
  e.lastAccess = ++fcacheTick_;
  ++e.accessCount;
  ++cacheHits;
  PutBorrowedFunction(sp, static_cast<const CompiledFunction*>(way->method));
  CopyIntoUnshared(sp + 1, recv);
  methodCallee = sp;
  sp += 2;
  FINISH(3);
}
#undef METHOD_INTO_TOP
#undef CALLABLE_METHOD

// The CALL of a method call: with the receiver beneath the arguments when the method field read
// put it there (one argument more than compiled), else an ordinary CALL. Only the read reaches
// this CALL (a straight line without calls), so what it left is this call's.
op_fused_paired_call : {
  if (ip[-1].CacheLayout != 0) {
    // The CALL of a kPendingRead read: a pending method in the callee's slot is called with
    // the struct of the read's local (slot CacheLayout - 1) inserted as argument 0, as CALL
    // calls a bound method. Where that one slot more does not fit, the method is bound after
    // all, so that CALL reports the overflow as it would.
    // A borrowed method is entered as the borrowed calls enter it.
    int n = ip[-1].Operand;
    Value* callee = sp - n - 1;
    if (n >= 0 && sp - frame->floor > n && IsBorrowedFunction(*callee)) {
      const Value& receiver = base[ip[-1].CacheLayout - 1];
      if (sp >= stackLimit_) [[unlikely]] {
        new (callee) Value(value::MakeRef<BoundMethod>(
            receiver, Value(const_cast<CompiledFunction*>(BorrowedFunction(*callee)))));
        goto op_call;
      }
      for (Value* p = sp; p > callee + 1; --p) new (p) Value(p[-1].tag(), p[-1].asInteger());
      CopyInto(callee + 1, receiver);
      ++sp;
      callArgs = n + 1;
      goto borrowed_call;
    }
    if (!TakePendingMethod(sp, frame->floor, stackLimit_, ip[-1].Operand,
                           base[ip[-1].CacheLayout - 1])) {
      goto op_call;
    }
    ++sp;
    callArgs = ip[-1].Operand + 1;
    goto call_with_args;
  }
  if (!methodCallee || sp - methodCallee != static_cast<int64_t>(ip[-1].Operand) + 2) {
    if (methodCallee && pairedMapCall_) goto map_method_call;
    if (methodCallee && pairedLibraryMethod_) goto library_method_call;
    goto op_call;
  }
  methodCallee = nullptr;
  callArgs = ip[-1].Operand + 1;
  goto borrowed_call;  // a method the read borrowed, or any other callee
}

// m.has, m.contains or m.delete of a local map m read for the CALL that kFusedPairedCall marks
// (`seen.has(names[j])`, `m.delete(i * 7)`), while one thread runs: the map itself goes in the
// callee's slot, where the method would be, and that CALL finds the entry without the method.
map_method_field : {
  MapCall call;
  if (ip[-1].CacheSlot == kPendingRead || value::ConcurrentUse() || sp > fusedLimit_ ||
      (call = MapCallOf(CONSTANT(1))) == kNoMapCall) {
    DEOPT(kLoadVar);
  }
  CopyIntoUnshared(sp, LOCAL(0));
  methodCallee = sp++;
  pairedMapCall_ = call;
  FINISH(2);
}

// The same for a library object's method (`b.WriteString(words[i])`) that this thread's
// entries hold: the receiver goes in the callee's slot.
library_method_field : {
  const Value* fn;
  if (value::ConcurrentUse() || sp > fusedLimit_ || LOCAL(0).is(value::ObjectKind::kCell) ||
      (fn = cachedMethod(CONSTANT(1), LOCAL(0))) == nullptr) {
    DEOPT(kLoadVar);
  }
  if (ip[-1].CacheSlot == kPendingRead) {
    // The arguments call: the method waits in the callee's slot as a pending method, and the
    // CALL inserts the receiver (see op_fused_paired_call).
    CopyIntoUnshared(sp, *fn);
    MarkPendingMethod(sp);
    ++sp;
    FINISH(2);
  }
  CopyIntoUnshared(sp, LOCAL(0));
  methodCallee = sp++;
  pairedLibraryMethod_ = static_cast<const value::BuiltinFunction*>(fn->asObject());
  pairedReceiver_ = LOCAL(0).asObject();
  FINISH(2);
}

// Its CALL: the callee's slot holds the map the read put there, with the arguments above it
// (nothing in between moves the stack but by the arguments' loads and operators).
map_method_call : {
  Value* callee = sp - ip[-1].Operand - 1;
  MapCall call = pairedMapCall_;
  pairedMapCall_ = kNoMapCall;
  bool placed = methodCallee == callee && callee->isMap();
  methodCallee = nullptr;
  if (!placed) goto op_call;
  if (!callMapMethod(callee, ip[-1].Operand, call)) goto op_call;  // its method, called
  sp = callee + 1;
  DISPATCH();
}

// Its CALL for a library method: called with the receiver as argument 0, as CALL calls the
// bound method. Where CALL would report a stack overflow, the method is bound after all.
library_method_call : {
  Value* callee = sp - ip[-1].Operand - 1;
  const value::BuiltinFunction* bf = pairedLibraryMethod_;
  pairedLibraryMethod_ = nullptr;
  bool placed = methodCallee == callee && callee->isObject() &&
                callee->asObject() == pairedReceiver_;
  methodCallee = nullptr;
  if (!placed) goto op_call;
  if (sp >= stackLimit_) [[unlikely]] {
    Value receiver = std::move(*callee);
    new (callee) Value(value::MakeRef<BoundMethod>(
        std::move(receiver), Value(const_cast<value::BuiltinFunction*>(bf))));
    goto op_call;
  }
  MORVITH_SAFEPOINT();
  if (bf == builderWrite_ && ip->Op == Opcode::kPop && ip[-1].Operand == 1 &&
      AppendToBuilderDropping(callee)) {
    sp = callee;
    FINISH(2);
  }
  SAVE();
  CallOutcome done = finishBuiltin(*bf, callee, ip[-1].Operand + 1, callee);
  FINISH_BUILTIN(done);
}

// A module's function read (`math.Sqrt`) while the site's memory holds: what LOAD_GLOBAL and
// FIELD_GET would count, without the alias on the stack and the member's look-up.
op_fused_module_read : {
  UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) >= u->nnames || u->home ||
      globals_->shared() || sp > fusedLimit_ || ip[-1].CacheLayout > u->moduleSites.size()) {
    goto module_read_miss;
  }
  {
    GlobalSlot* g = u->slots[ip[-1].Operand];
    if (!g) goto op_load_global;
    const UnitView::ModuleSite& site = u->moduleSites[ip[-1].CacheLayout - 1];
    FunctionCacheEntry& e = fcache_[g->id];
    GlobalSlot* m = site.member;
    if (!g->value.identical(site.alias) || !m || e.version == g->version || e.cached() ||
        !g->defined) {
      goto module_read_miss;
    }
    if (m->version != site.version || m->id >= fcache_.size() ||
        fcache_[m->id].version != site.version) {
      goto module_read_miss;
    }
    // LOAD_GLOBAL's miss (the alias is no callable) and the member read's hit.
    ++fcacheCounters_.misses;
    FunctionCacheEntry& f = fcache_[m->id];
    f.lastAccess = ++fcacheTick_;
    ++f.accessCount;
    ++cacheHits;
    methodCallee = nullptr;
    if (ip[-1].CacheSlot == kModuleNumberCall) {
      // `d, _ := math.Sqrt(x)`: what CALL's float form gives, stored as the unpacking's two
      // stores would store it.
      const auto* bf = m->value.as<value::BuiltinFunction>();
      const Value& x = ip[1].Op == Opcode::kLoadVar ? LOCAL(2) : CONSTANT(2);
      if (bf && bf->FloatForm() && (x.isFloat() || x.isInteger())) {
        // BuiltinFunction::NumberResult, kept inline here.
        Value r = x.isInteger() && bf->IntForm()
                      ? Value::Integer(bf->IntForm()(x.asInteger()))
                      : Value::Float(bf->FloatForm()(
                            x.isFloat() ? x.asFloat() : static_cast<double>(x.asInteger())));
        StoreScalar(LOCAL(5), Value::Tag::kNull, 0);
        StoreScalar(LOCAL(6), r.tag(), r.asInteger());
        FINISH(7);
      }
    }
    CopyInto(sp++, m->value);
    ++ip;
    DISPATCH();
  }
module_read_miss:
  // The site learns what the global and the member hold now, unless it knows them already.
  if (static_cast<uint32_t>(ip[-1].Operand) < frame->unit->nnames && !frame->unit->home &&
      !globals_->shared()) {
    UnitView* v = frame->unit;
    const GlobalSlot* g = v->slots[ip[-1].Operand];
    uint16_t n = ip[-1].CacheLayout;
    if (g && static_cast<uint32_t>(ip->Operand) < v->nconst &&
        (n > v->moduleSites.size() || !g->value.identical(v->moduleSites[n - 1].alias) ||
         (v->moduleSites[n - 1].member &&
          v->moduleSites[n - 1].member->version != v->moduleSites[n - 1].version)) &&
        !learnModuleSite(v, n, g, v->constants[ip->Operand]) && !value::ConcurrentUse()) {
      // Not a module (`config.limit` of a global struct): the site reads as LOAD_GLOBAL from
      // now on. (Run forms are written only while one thread runs.)
      const_cast<Instruction&>(ip[-1]).Op = Opcode::kLoadGlobal;
    }
  }
  goto op_load_global;
}

// A global read for the CALL that kFusedBorrowedCall marks, through the function cache's hit
// (LOAD_GLOBAL's bookkeeping): a compiled function of a code unit goes in the callee's place
// borrowed, with no reference counted (so tasks calling it do not write to it). Every other
// value, and every read the cache does not answer, is read by LOAD_GLOBAL.
op_fused_global_call : {
  UnitView* u = frame->unit;
  uint32_t name = static_cast<uint32_t>(ip[-1].Operand);
  if (name >= u->ownNames || sp > fusedLimit_) goto op_load_global;
  GlobalSlot* g = u->slots[name];
  if (!g) goto op_load_global;
  // A cached, unchanged global holding a compiled function of a code unit.
  FunctionCacheEntry& e = fcache_[g->id];
  const value::Object* o;
  if (!globals_->shared()) [[likely]] {
    if (e.directVersion != g->version) goto op_load_global;
    o = g->value.asObject();
  } else {
    if (g->id >= sharedReads_.size() || e.directVersion == kNoVersion) goto op_load_global;
    const SharedRead& kept = sharedReads_[g->id];
    if (e.version != kept.version || kept.version != GlobalTable::StoredVersion(g)) {
      goto op_load_global;
    }
    o = kept.value.asObject();
  }
  const auto* fn = static_cast<const CompiledFunction*>(o);
  e.lastAccess = ++fcacheTick_;
  ++e.accessCount;
  ++cacheHits;
  PutBorrowedFunction(sp++, fn);
  DISPATCH();
}

// A local read for the CALL that kFusedBorrowedCall marks: a closure, or a compiled function
// of a code unit, goes in the callee's place borrowed from the slot. Every other value (a
// captured variable's cell among them) is read by LOAD_VAR.
op_fused_local_call : {
  if (ip[-1].CacheSlot == kLocalCallFree) {
    // GET_FREE of a captured value (not a cell) holding a closure or compiled function.
    Closure* c = frame->closure;  // null without a closure (see op_get_free)
    if (!c || static_cast<uint32_t>(ip[-1].Operand) >= c->free.size() ||
        sp > fusedLimit_) {
      goto op_get_free;
    }
    const Value& f = c->free[static_cast<size_t>(ip[-1].Operand)];
    if (!f.isObject()) goto op_get_free;
    value::Object* o = f.asObject();
    if (o->kind() == value::ObjectKind::kClosure) {
      PutBorrowedClosure(sp++, static_cast<Closure*>(o));
      DISPATCH();
    }
    if (o->kind() != value::ObjectKind::kCompiledFunction ||
        !static_cast<const CompiledFunction*>(o)->unit) {
      goto op_get_free;
    }
    PutBorrowedFunction(sp++, static_cast<const CompiledFunction*>(o));
    DISPATCH();
  }
  const Value& v = LOCAL(0);
  if (!v.isObject() || sp > fusedLimit_) goto op_load_var;
  value::Object* o = v.asObject();
  if (o->kind() == value::ObjectKind::kClosure) {
    PutBorrowedClosure(sp++, static_cast<Closure*>(o));
    DISPATCH();
  }
  if (o->kind() != value::ObjectKind::kCompiledFunction ||
      !static_cast<const CompiledFunction*>(o)->unit) {
    goto op_load_var;
  }
  PutBorrowedFunction(sp++, static_cast<const CompiledFunction*>(o));
  DISPATCH();
}

// The CALL of a kFusedGlobalCall or kFusedLocalCall read, and of a method read by
// kFusedMethodField (only the read reaches it, on a straight line, so the callee's slot is the
// read's): a borrowed function or closure called with exactly its parameters is entered at
// once. Everything else is called by CALL, a borrowed callee as the value it stands for.
op_fused_borrowed_call:
  callArgs = ip[-1].Operand;
borrowed_call : {  // with callArgs set
  int n = callArgs;
  Value* callee = sp - n - 1;
  // A function and a closure each enter the frame on a path of their own, where the closure is
  // known (none for a function) rather than kept for the common entry.
  // A borrowed function is one of a code unit, which lives as long as the process, so the
  // frame record it leaves (`entered`) may be entered again without being written afresh. Only
  // a reentrant one leaves it (at most kReentrantRoom slots beyond its parameters), so that
  // below fusedLimit_ its frame always fits (which spares the room test when entering it too).
  // A record is entered only below the frame limit, and the record past the last frame never
  // is, so one found entered is within the limit.
#define ENTER_BORROWED(FN, CLOSURE)                                                                \
  do {                                                                                             \
    if (frame[1].entered == (FN) && n == (FN)->paramCount && sp <= fusedLimit_) [[likely]] {       \
      MORVITH_SAFEPOINT();                                                                         \
      REENTER_FRAME(CLOSURE, callee, n);                                                           \
    }                                                                                              \
    if (const CompiledFunction* was_ = frame[1].entered) {                                         \
      /* Left by another reentrant function of the same unit (calls taking turns at one depth: */ \
      /* is_even and is_odd, a recursion and its helper): only the head changes. */               \
      const bytecode::RunForm* rf = (FN)->runForm.load(std::memory_order_acquire);                 \
      if (rf && rf->reentrant && n == (FN)->paramCount && sp <= fusedLimit_ &&                     \
          was_->unit.get() == (FN)->unit.get()) [[likely]] {                                       \
        MORVITH_SAFEPOINT();                                                                       \
        static_cast<bytecode::FrameHead&>(frame[1]) = rf->head;                                    \
        REENTER_FRAME(CLOSURE, callee, n);                                                         \
      }                                                                                            \
    }                                                                                              \
    if (fp_ < pushBelow_) [[likely]] {                                                             \
      const bytecode::RunForm* rf = runForm(FN);                                                   \
      if (n == (FN)->paramCount &&                                                                 \
          ((rf->reentrant && sp <= fusedLimit_) || stackLimit_ - sp >= rf->frameSlots - n))        \
          [[likely]] {                                                                             \
        MORVITH_SAFEPOINT();                                                                       \
        ENTER_FRAME(FN, rf, CLOSURE, callee, n, true);                                             \
      }                                                                                            \
    }                                                                                              \
  } while (0)
  if (IsBorrowedFunction(*callee)) {
    const CompiledFunction* fn = BorrowedFunction(*callee);
    ENTER_BORROWED(fn, nullptr);
  } else if (IsBorrowedClosure(*callee)) {
    Closure* closure = BorrowedClosure(*callee);
    const CompiledFunction* fn = closure->function.get();
    ENTER_BORROWED(fn, closure);
  }
#undef ENTER_BORROWED
  goto call_with_args;  // which takes the borrowed callee as the value it stands for
}

// len(xs) of a local array, map or string, with the global still holding len and read through
// the function cache's hit (LOAD_GLOBAL's bookkeeping), while one thread runs in this machine's
// own name space; counted as the three instructions and the builtin's pool hit.
op_fused_len : {
  if (sp > fusedLimit_) DEOPT(kLoadGlobal);
  int64_t length;
  CACHED_LEN(OPERAND(0), LOCAL(1), length, DEOPT(kLoadGlobal));
  ++pool;
  new (sp++) Value(Value::Integer(length));
  FINISH(3);
}

// xs = append(xs, v) with the global still holding append and read through the function cache's
// hit (LOAD_GLOBAL's bookkeeping), xs an array that only the variable holds, one thread running
// in this machine's own name space: v (a local, a constant, or two numbers under an operator)
// goes onto the array in place, as CALL's own in-place path would put it there. Counted as the
// instructions it stands for (an operator's pool hit included). A site whose global holds
// another function runs as LOAD_GLOBAL from then on.
op_fused_append : {
  UnitView* u = frame->unit;
  if (static_cast<uint32_t>(ip[-1].Operand) >= u->nnames || u->home || globals_->shared() ||
      value::ConcurrentUse() || sp > fusedLimit_) {
    DEOPT(kLoadGlobal);
  }
  GlobalSlot* g = u->slots[ip[-1].Operand];
  if (!g || g->id >= fcache_.size() || !g->value.isObject()) DEOPT(kLoadGlobal);
  if (g->value.asObject() != appendFn_) {
    const_cast<Instruction&>(ip[-1]).Op = Opcode::kLoadGlobal;
    DEOPT(kLoadGlobal);
  }
  FunctionCacheEntry& e = fcache_[g->id];
  if (e.version != g->version) DEOPT(kLoadGlobal);
  value::Array* a = LOCAL(1).as<value::Array>();
  if (!a || a->refCount() != 1) DEOPT(kLoadGlobal);
  // A LOAD_VAR in the run may itself carry a fused opcode (the operator's own form); a
  // LOAD_CONST does not.
  Value element;
  int n = 5;
  if (ip[2].Op == Opcode::kCall) {
    const Value& v = ip[1].Op == Opcode::kLoadConst ? CONSTANT(2) : LOCAL(2);
    // What LOAD_VAR copies as it is: not a cell, not an unwritten slot; and not the array
    // itself, which the unfused call appends to a copy.
    if ((v.tag() == Value::Tag::kObject &&
         (v.asObject()->kind() == value::ObjectKind::kCell || v.asObject() == a)) ||
        static_cast<uint8_t>(v.tag()) > static_cast<uint8_t>(Value::Tag::kObject)) {
      DEOPT(kLoadGlobal);
    }
    new (&element) Value(v);
  } else {
    const Value& l = ip[1].Op == Opcode::kLoadConst ? CONSTANT(2) : LOCAL(2);
    const Value& r = ip[2].Op == Opcode::kLoadConst ? CONSTANT(3) : LOCAL(3);
    if (!FusedArithAny(ip[3].Op, l, r, element)) DEOPT(kLoadGlobal);
    ++pool;
    n = 7;
  }
  auto& elements = a->Elements();
  if (elements.capacity() == elements.size() && !RoomFor(*a, 1)) DEOPT(kLoadGlobal);
  elements.push_back(std::move(element));
  e.lastAccess = ++fcacheTick_;
  ++e.accessCount;
  ++cacheHits;
  FINISH(n);
}

// p.f = p.f OP v of a local struct holding the field, two numbers of one kind, while one thread
// runs (counted as the six instructions it stands for).
op_fused_field_update : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[1], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  Value& field = FieldOfCode(st, f);
  const Value& r = ip[2].Op == Opcode::kLoadVar ? LOCAL(3) : CONSTANT(3);
  Value res;
  if (!FusedArithOf(ip[3].Op, field, r, res)) DEOPT(kLoadVar);
  new (&field) Value(res);  // the field held a number: nothing to release
  ++pool;
  FINISH(6);
}

// p.f = p.f + a * b (or - a * b, and b may be a field q.v of a local struct, or a the field q.v
// and b a local or constant) of a local struct holding the field, three numbers of one kind,
// while one thread runs (counted as the eight or nine instructions it stands for).
op_fused_field_update_product : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  // The unfused run holds up to four values on the stack: it must fail where they do not fit.
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[1], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  Value& field = FieldOfCode(st, f);
  // The product: of the locals a and b, of a and the field q.v, or of the field q.v and a local
  // or constant (the last two one instruction more).
  const Value* x = nullptr;
  const Value* y = nullptr;
  int n = 8;
  if (ip[4].Op == Opcode::kMul) [[likely]] {
    x = &LOCAL(3);
    y = &LOCAL(4);
  } else {
    value::Struct* q;
    size_t g;
    n = 9;
    if (ip[4].Op == Opcode::kFieldGet) {
      q = LOCAL(4).as<value::Struct>();
      if (!q || (g = FieldCodeAt(ip[4], q, frame)) == 0) DEOPT(kLoadVar);
      x = &LOCAL(3);
      y = &FieldOfCode(q, g);
    } else {
      q = LOCAL(3).as<value::Struct>();
      if (!q || (g = FieldCodeAt(ip[3], q, frame)) == 0) DEOPT(kLoadVar);
      x = &FieldOfCode(q, g);
      y = ip[4].Op == Opcode::kLoadVar ? &LOCAL(5) : &CONSTANT(5);
    }
  }
  if (!ProductUpdate(ip[n - 3].Op == Opcode::kSub, field, *x, *y)) DEOPT(kLoadVar);
  pool += 2;
  FINISH(n);
}

// d := p.f OP q.g of two local structs holding the fields, two numbers of one kind, while one
// thread runs (counted as the six instructions it stands for).
op_fused_field_pair : {
  value::Struct* a = LOCAL(0).as<value::Struct>();
  value::Struct* b = LOCAL(2).as<value::Struct>();
  if (!a || !b || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t fa = FieldCodeAt(ip[0], a, frame);
  size_t fb = FieldCodeAt(ip[2], b, frame);
  if (fa == 0 || fb == 0) DEOPT(kLoadVar);
  const Value& l = FieldOfCode(a, fa);
  const Value& r = FieldOfCode(b, fb);
  Value res;
  if (!FusedArithOf(ip[3].Op, l, r, res)) DEOPT(kLoadVar);
  StoreLocal(LOCAL(5), std::move(res));
  ++pool;
  FINISH(6);
}

// p.f = p.f OP q.g of local structs holding the fields, two numbers of one kind, while one
// thread runs (counted as the seven instructions it stands for).
op_fused_field_update_field : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  value::Struct* q = LOCAL(3).as<value::Struct>();
  if (!st || !q || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[1], st, frame);
  size_t g = FieldCodeAt(ip[3], q, frame);
  if (f == 0 || g == 0) DEOPT(kLoadVar);
  Value& field = FieldOfCode(st, f);
  Value res;
  if (!FusedArithOf(ip[4].Op, field, FieldOfCode(q, g), res)) {
    DEOPT(kLoadVar);
  }
  new (&field) Value(res);  // the field held a number: nothing to release
  ++pool;
  FINISH(7);
}

// if p.f CMP v of a local struct holding the field, while one thread runs.
op_fused_field_compare : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[0], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  bool res;
  const Value& field = FieldOfCode(st, f);
  const Value& r = ip[1].Op == Opcode::kLoadVar ? LOCAL(2) : CONSTANT(2);
  if (field.isInteger() && r.isInteger()) {
    res = CompareNumbers<int64_t>(ip[2].Op, field.asInteger(), r.asInteger());
  } else if (r.isNull() && (ip[2].Op == Opcode::kEq || ip[2].Op == Opcode::kNeq) &&
             Plain(field)) {
    // `t.left == None`, `n.next != None`: in place, as the general comparison has it.
    res = field.isNull() == (ip[2].Op == Opcode::kEq);
  } else {
    bool other;  // apart from res, which then stays out of memory
    if (!FusedCompareAny(ip[2].Op, field, r, other)) DEOPT(kLoadVar);
    res = other;
  }
  ++pool;
  FINISH_BRANCH(5, res);
}

// d := p.f of a local struct holding the field, while one thread runs.
op_fused_field_local : {
  // Nothing is pushed: no room needed.
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse()) DEOPT(kLoadVar);
field_local_next: {
  size_t f = FieldCodeAt(ip[0], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  const Value& from = FieldOfCode(st, f);
  if (ip[1].Operand == ip[-1].Operand) {
    // Into the struct's own local (e = e.next), which holds it, not a cell: the field copied
    // over it, then the struct released, which may drop its last reference. No read of the
    // same local's struct can follow.
    CopyFieldUnshared<true>(&LOCAL(0), from);
    st->releaseUnshared();
    FINISH(3);
  }
  Value& to = LOCAL(2);
  if (to.isObject()) {
    // Over an object other than a cell (e = e.next): the field copied first, then the old value
    // released, which may drop the last reference to the struct read.
    value::Object* old = to.asObject();
    if (old->kind() == value::ObjectKind::kCell) [[unlikely]] {
      Value v = from;
      StoreOverObject(to, std::move(v));
      FINISH(3);
    }
    CopyFieldUnshared<true>(&to, from);
    old->releaseUnshared();
  } else {
    CopyFieldUnshared<true>(&to, from);
  }
  ip += 2;
  // The next reads another field of the same struct into another local (`rows := q.rows` then
  // `maxs := q.maxs`): run here, the local still holding the struct, as nothing but a store to
  // a different local came between.
  if (static_cast<uint8_t>(ip->Op) == kFusedFieldLocal && ip->Operand == ip[-3].Operand &&
      ip[-1].Operand != ip[-3].Operand) {
    ++ip;
    goto field_local_next;
  }
  DISPATCH();
}
}

// p.f = v of a local struct holding the field and a local or constant, while one thread runs.
op_fused_field_store : {
  if (uint8_t kind = ip[-1].CacheSlot) {
    if (kind & kFieldStoreOp) goto op_store_field;
    goto field_copy;
  }
  value::Struct* st = LOCAL(0).as<value::Struct>();
  if (!st || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  const Value& v = ip[0].Op == Opcode::kLoadVar ? LOCAL(1) : CONSTANT(1);
  if (!Plain(v)) DEOPT(kLoadVar);
  size_t f = FieldCodeAt(ip[1], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  Value& field = FieldOfCode(st, f);
  value::Object* old = field.isObject() ? field.asObject() : nullptr;
  CopyIntoUnshared(&field, v);
  if (old) old->releaseUnshared();
  FINISH(3);
}

// p.f = q.g, and p.f = q.g.h of the struct in q.g, of local structs holding the fields, while
// one thread runs: the value copied from field to field, nothing pushed.
field_copy : {
  value::Struct* st = LOCAL(0).as<value::Struct>();
  value::Struct* q = LOCAL(1).as<value::Struct>();
  if (!st || !q || value::ConcurrentUse() || sp > fusedLimit_) DEOPT(kLoadVar);
  size_t g = FieldCodeAt(ip[1], q, frame);
  if (g == 0) DEOPT(kLoadVar);
  const Value* from = &FieldOfCode(q, g);
  int n = 4;
  if (ip[-1].CacheSlot == kFieldChain) {
    value::Struct* u = from->as<value::Struct>();
    size_t h;
    if (!u || (h = FieldCodeAt(ip[2], u, frame)) == 0) DEOPT(kLoadVar);
    from = &FieldOfCode(u, h);
    n = 5;
  }
  size_t f = FieldCodeAt(ip[n - 2], st, frame);
  if (f == 0) DEOPT(kLoadVar);
  Value& field = FieldOfCode(st, f);
  // The value's count raised before the old one is dropped: the old one may be the struct read
  // from (`s.current = s.current.link`), or the value itself.
  value::Object* old = field.isObject() ? field.asObject() : nullptr;
  CopyFieldUnshared(&field, *from);
  if (old) old->releaseUnshared();
  FINISH(n);
}

// `return x` of a local: LOAD_VAR's work without its dispatch, then RETURN.
op_fused_return_var : {
  const Value& v = LOCAL(0);
  if (sp > fusedLimit_ ||
      (v.tag() == Value::Tag::kObject
           ? v.asObject()->kind() == value::ObjectKind::kCell
           : static_cast<uint8_t>(v.tag()) > static_cast<uint8_t>(Value::Tag::kObject))) {
    DEOPT(kLoadVar);
  }
  CopyInto(sp++, v);
  ++ip;
  goto return_pushed;
}

#undef OPERAND
#undef LOCAL
#undef CONSTANT
#undef DEOPT
#undef FINISH
#undef SEVEN_RUN_ELEMENT
#undef FINISH_BRANCH
#undef CACHED_LEN
#undef FUSED_ARITH_HANDLER
#undef FUSED_ARITH_HANDLERS
#undef FUSED_ARITH_HANDLER_OWN
#undef FUSED_ARITH_HANDLER_add
#undef FUSED_ARITH_HANDLER_sub
#undef FUSED_ARITH_HANDLER_mul
#undef FUSED_ARITH_HANDLER_div
#undef FUSED_ARITH_HANDLER_mod
#undef FUSED_ARITH_HANDLER_band
#undef FUSED_ARITH_HANDLER_bor
#undef FUSED_ARITH_HANDLER_bxor
#undef FUSED_ARITH_HANDLER_shl
#undef FUSED_ARITH_HANDLER_shr
#undef FUSED_ARITH_AT
#undef DEOPT_ARITH
#undef FUSED_COMPARE_HANDLER
#undef FUSED_COMPARE_HANDLERS
#undef FUSED_COMPARE_CASES
#undef COMPARE_INT_BRANCH
#undef COMPARE_INT_JOIN
#endif  // MORVITH_VM_COMPUTED_GOTO

// s[i:j] of an ASCII string; arrays, other strings and every failure take the general path.
op_slice : {
  if (sp - frame->floor >= 3 && sliceAsciiString(sp)) {
    sp -= 2;
    DISPATCH();
  }
  inOp = Opcode::kSlice;
  goto slow_with_op;
}

// Entered from dispatch for its own opcodes, at slow_with_op with inOp set.
op_slow:
  inOp = ip[-1].Op;
slow_with_op : {
  SAVE();
  bool ok;
  switch (inOp) {
    case Opcode::kBuildArray:
      ok = execBuildArray(ip[-1].Operand);
      break;
    case Opcode::kDefer:
      ok = execDefer(ip[-1].Operand);
      break;
    case Opcode::kCurrentClosure:
      ok = execCurrentClosure();
      break;
    case Opcode::kBuildMap:
      ok = execBuildMap(ip[-1].Operand);
      break;
    case Opcode::kBuildStruct:
      ok = execBuildStruct(ip[-1]);
      break;
    case Opcode::kUnpackTuple:
      ok = execUnpackTuple(ip[-1].Operand);
      break;
    case Opcode::kIndexSet:
      ok = execIndexSet();
      break;
    case Opcode::kFieldGet:
      ok = execFieldGet(frame->unit->constants, frame->unit->nconst, ip[-1].Operand);
      break;
    case Opcode::kFieldSet:
      ok = execFieldSet(frame->unit->constants, frame->unit->nconst, ip[-1].Operand);
      break;
    case Opcode::kSlice:
      ok = execSlice();
      break;
    case Opcode::kCreateZeroValue:
      ok = execCreateZeroValue();
      break;
    case Opcode::kRegisterStructType:
      ok = execRegisterStructType(ip[-1].Operand);
      break;
    case Opcode::kIterKeys:
      ok = execIterKeys(ip[-1].Operand);
      break;
    case Opcode::kMatchArray:
      ok = execMatchSequence(ip[-1].Operand, false);
      break;
    case Opcode::kMatchTuple:
      ok = execMatchSequence(ip[-1].Operand, true);
      break;
    case Opcode::kDoAsync:
      ok = execDoAsync(ip[-1].Operand);
      break;
    default:
      ok = fail(fmt::format("unknown opcode: {}", bytecode::OpcodeName(inOp)));
      break;
  }
  if (!ok) FAILED_SLOW();
  if (fp_ < frame - frames_.data()) {
    goto leave_loop;
  }
  sp = sp_;
  DISPATCH();
}

#if !MORVITH_VM_COMPUTED_GOTO
op_fused_global_call:
op_fused_borrowed_call:
op_fused_local_call:
op_fused_var_elem:
op_fused_module_read:
op_fused_store_jump:
op_fused_swap:
#endif
op_unknown:
  inOp = ip[-1].Op;
  // A run form's unknown opcode stands for the compiled one at the same index.
  if (static_cast<uint8_t>(inOp) == kUnknownOp && frame->code != frame->fn->instructions.data()) {
    inOp = frame->fn->instructions[static_cast<size_t>(ip - 1 - frame->code)].Op;
  }
  FAIL_FORMAT("unknown opcode: {}", bytecode::OpcodeName(inOp));

#if MORVITH_VM_COMPUTED_GOTO
op_run_end:
  --ip;  // the end mark is no instruction of the function
  goto off_end;
#endif

off_end : {
  // The frame ran past its last instruction.
  SAVE();
  if (mode == LoopMode::kDefault && fp_ == stopFp + 1) {
    error_ = "default value function ended without return";
    errorFn_ = nullptr;
    FLUSH();
    return false;
  }
  truncateStack(frame->resultSlot);
  if (mode != LoopMode::kRun) *sp_++ = Value();  // an implicit `return None`
  frame->internals.clear();
  frame->defers.clear();
  frame->closure = nullptr;
  --fp_;
  sp = sp_;
  if (fp_ <= stopFp) {
    goto leave_loop;
  }
  if (frame <= lineBase) {
    LINE_END();
    LOAD_FRAME();
    lineBase = frame;
    DISPATCH();
  }
  counted += AT(ip) - AT(frame->code);
  LOAD_FRAME_OWED();
  DISPATCH();
}

// Leaves the loop when control leaves the frames it runs (with the state saved).
leave_loop:
  FLUSH();
  return true;

failed:
  SAVE();
failed_slow:
  errorFn_ = frame->fn;
  errorIndex_ = (ip - frame->code) - 1;
  FLUSH();
  return false;

#undef LOAD_FRAME
#undef LOAD_FRAME_OWED
#undef ENTER_PUSHED_FRAME
#undef LOAD_FRAME_AT
#undef RESUME_FRAME_AT
#undef SAVE
#undef FLUSH
#undef FAIL_WITH
#undef FAIL_FORMAT
#undef FAILED_SLOW
#undef FINISH_BUILTIN
#undef DISPATCH
#undef TAKE_JUMP
#undef RESOLVE_GLOBAL
#undef ENTER_FRAME
#undef REENTER_FRAME
#undef NEED
#undef BRANCH_IF_JUMP_FOLLOWS
#undef ANSWER_COMPARISON
#undef PUSH_CHECK
#undef GOTO_HANDLER
#undef GOTO_OPERATOR
#undef AT
#undef LINE_START
#undef LINE_END
#undef JUMP_TO
#undef END
}

#undef MORVITH_VM_HANDLERS

}  // namespace morvith::vm
