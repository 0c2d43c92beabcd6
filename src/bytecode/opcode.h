// The one-byte opcode vocabulary shared by the compiler, the virtual machine and the peephole
// optimizer. Every fact about an opcode (number, printed name, operand meaning, stack effect,
// whether the compiler emits it) lives in the single table below.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvith::bytecode {

// What an instruction's operand means.
enum class OperandKind : uint8_t {
  kNone,      // always 0
  kConstant,  // index into the module's constant pool
  kName,      // index into the module's global names
  kLocal,     // frame slot (>= 0) or compiler-internal variable (<= -1000)
  kFree,      // index into the running closure's captured values
  kJump,      // relative: target = index + operand + 1
  kCount,     // arguments, elements, pairs or fields taken from (or left on) the stack
};

// X(enumerator, number, "NAME", operand kind, pops, pops per operand unit, pushes,
//   pushes per operand unit, emitted by the compiler)
// The stack effect of an instruction with operand n is: pops = pops + popsPer * n,
// pushes = pushes + pushesPer * n.
//
// 62 to 65 exist for `for ... in` over maps and for array and tuple patterns in `match`:
//   ITER_KEYS n    pops the iterable X. An Array gives X itself when n is 1 and a new Array of
//                  the Integers 0 .. len-1 when n is 2; a Map gives the Tuple (a new Array of
//                  its keys in iteration order, the Map). Any other X fails with "for..in loop
//                  requires an array or map, got %s" (type name); then n other than 1 or 2
//                  fails with "array iteration supports 1 or 2 identifiers, got %d" (or "map
//                  iteration ...").
//   ITER_KEY d     pops keys and a position and pushes the loop's key at that position: what
//                  INDEX_GET pushes, except over a Map's (keys, Map) pair, where a key the Map
//                  no longer holds pushes nothing and jumps by d (to the loop's step), so a key
//                  removed by an earlier pass is passed over.
//   MATCH_ARRAY n  pops a value; pushes n values and then a Boolean: the value's elements
//                  (first deepest) and true when it is an Array of exactly n elements,
//                  otherwise n null values and false.
//   MATCH_TUPLE n  the same for a Tuple.
#define MORVITH_OPCODES(X)                                                     \
  X(kLoadConst, 0, "LOAD_CONST", kConstant, 0, 0, 1, 0, true)                  \
  X(kLoadVar, 1, "LOAD_VAR", kLocal, 0, 0, 1, 0, true)                         \
  X(kStoreVar, 2, "STORE_VAR", kLocal, 1, 0, 0, 0, true)                       \
  X(kLoadGlobal, 3, "LOAD_GLOBAL", kName, 0, 0, 1, 0, true)                    \
  X(kStoreGlobal, 4, "STORE_GLOBAL", kName, 1, 0, 0, 0, true)                  \
  X(kClosure, 5, "CLOSURE", kConstant, 0, 0, 1, 0, true)                       \
  X(kGetFree, 6, "GET_FREE", kFree, 0, 0, 1, 0, true)                          \
  X(kSetFree, 7, "SET_FREE", kFree, 1, 0, 0, 0, true)                          \
  X(kCurrentClosure, 8, "CURRENT_CLOSURE", kNone, 0, 0, 1, 0, false)           \
  X(kAdd, 9, "ADD", kNone, 2, 0, 1, 0, true)                                   \
  X(kSub, 10, "SUB", kNone, 2, 0, 1, 0, true)                                  \
  X(kMul, 11, "MUL", kNone, 2, 0, 1, 0, true)                                  \
  X(kDiv, 12, "DIV", kNone, 2, 0, 1, 0, true)                                  \
  X(kMod, 13, "MOD", kNone, 2, 0, 1, 0, true)                                  \
  X(kPow, 14, "POW", kNone, 2, 0, 1, 0, true)                                  \
  X(kFloorDiv, 15, "FLOOR_DIV", kNone, 2, 0, 1, 0, true)                       \
  X(kNeg, 16, "NEG", kNone, 1, 0, 1, 0, true)                                  \
  X(kNot, 17, "NOT", kNone, 1, 0, 1, 0, true)                                  \
  X(kBitAnd, 18, "BIT_AND", kNone, 2, 0, 1, 0, true)                           \
  X(kBitOr, 19, "BIT_OR", kNone, 2, 0, 1, 0, true)                             \
  X(kBitXor, 20, "BIT_XOR", kNone, 2, 0, 1, 0, true)                           \
  X(kBitNot, 21, "BIT_NOT", kNone, 1, 0, 1, 0, true)                           \
  X(kLeftShift, 22, "LEFT_SHIFT", kNone, 2, 0, 1, 0, true)                     \
  X(kRightShift, 23, "RIGHT_SHIFT", kNone, 2, 0, 1, 0, true)                   \
  X(kEq, 24, "EQ", kNone, 2, 0, 1, 0, true)                                    \
  X(kNeq, 25, "NEQ", kNone, 2, 0, 1, 0, true)                                  \
  X(kLt, 26, "LT", kNone, 2, 0, 1, 0, true)                                    \
  X(kGt, 27, "GT", kNone, 2, 0, 1, 0, true)                                    \
  X(kLte, 28, "LTE", kNone, 2, 0, 1, 0, true)                                  \
  X(kGte, 29, "GTE", kNone, 2, 0, 1, 0, true)                                  \
  X(kAnd, 30, "AND", kNone, 2, 0, 1, 0, true)                                  \
  X(kOr, 31, "OR", kNone, 2, 0, 1, 0, true)                                    \
  X(kJump, 32, "JUMP", kJump, 0, 0, 0, 0, true)                                \
  X(kJumpIfFalse, 33, "JUMP_IF_FALSE", kJump, 1, 0, 0, 0, true)                \
  X(kJumpIfTrue, 34, "JUMP_IF_TRUE", kJump, 1, 0, 0, 0, false)                 \
  X(kCall, 35, "CALL", kCount, 1, 1, 1, 0, true)                               \
  X(kReturn, 36, "RETURN", kNone, 1, 0, 0, 0, true)                            \
  X(kDefer, 37, "DEFER", kCount, 1, 1, 0, 0, true)                             \
  X(kBuildArray, 38, "BUILD_ARRAY", kCount, 0, 1, 1, 0, true)                  \
  X(kBuildMap, 39, "BUILD_MAP", kCount, 0, 2, 1, 0, true)                      \
  X(kBuildStruct, 40, "BUILD_STRUCT", kCount, 1, 2, 1, 0, true)                \
  X(kBuildTuple, 41, "BUILD_TUPLE", kCount, 0, 1, 1, 0, true)                  \
  X(kUnpackTuple, 42, "UNPACK_TUPLE", kCount, 1, 0, 0, 1, true)                \
  X(kIndexGet, 43, "INDEX_GET", kNone, 2, 0, 1, 0, true)                       \
  X(kIndexSet, 44, "INDEX_SET", kNone, 3, 0, 0, 0, true)                       \
  X(kFieldGet, 45, "FIELD_GET", kConstant, 1, 0, 1, 0, true)                   \
  X(kFieldSet, 46, "FIELD_SET", kConstant, 2, 0, 0, 0, true)                   \
  X(kSlice, 50, "SLICE", kNone, 3, 0, 1, 0, true)                              \
  X(kCreateZeroValue, 52, "CREATE_ZERO_VALUE", kNone, 1, 0, 1, 0, true)        \
  X(kRegisterStructType, 53, "REGISTER_STRUCT_TYPE", kCount, 1, 2, 0, 0, true) \
  X(kImport, 54, "IMPORT", kNone, 0, 0, 0, 0, false)                           \
  X(kMatch, 55, "MATCH", kNone, 0, 0, 0, 0, false)                             \
  X(kDoAsync, 56, "DO_ASYNC", kCount, 1, 1, 1, 0, true)                        \
  X(kAwait, 57, "AWAIT", kNone, 0, 0, 0, 0, false)                             \
  X(kPop, 58, "POP", kNone, 1, 0, 0, 0, true)                                  \
  X(kDup, 59, "DUP", kNone, 1, 0, 2, 0, true)                                  \
  X(kSwap, 60, "SWAP", kNone, 2, 0, 2, 0, false)                               \
  X(kHalt, 61, "HALT", kNone, 0, 0, 0, 0, true)                                \
  X(kIterKeys, 62, "ITER_KEYS", kCount, 1, 0, 1, 0, true)                      \
  X(kMatchArray, 63, "MATCH_ARRAY", kCount, 1, 0, 1, 1, true)                  \
  X(kMatchTuple, 64, "MATCH_TUPLE", kCount, 1, 0, 1, 1, true)                  \
  X(kIterKey, 65, "ITER_KEY", kJump, 2, 0, 1, 0, true)

enum class Opcode : uint8_t {
#define MORVITH_OPCODE_ENUM(e, n, name, kind, pops, popsPer, pushes, pushesPer, emitted) e = n,
  MORVITH_OPCODES(MORVITH_OPCODE_ENUM)
#undef MORVITH_OPCODE_ENUM
};

// An opcode's printed name, held in the table itself: with no pointers in it, the table is
// plain read-only data that the loader has nothing to relocate in.
class OpcodeText {
 public:
  constexpr OpcodeText() = default;
  constexpr OpcodeText(std::string_view text) : size_(static_cast<uint8_t>(text.size())) {
    if (text.size() > sizeof text_) throw "opcode name too long";
    for (size_t i = 0; i < text.size(); ++i) text_[i] = text[i];
  }
  constexpr OpcodeText(const char* text) : OpcodeText(std::string_view(text)) {}
  constexpr operator std::string_view() const { return {text_, size_}; }

 private:
  char text_[23] = {};
  uint8_t size_ = 0;
};

// Everything the table says about one opcode number.
struct OpcodeInfo {
  OpcodeText name;  // "UNKNOWN" for a number without an opcode
  OperandKind operand = OperandKind::kNone;
  int8_t pops = 0;
  int8_t popsPerOperand = 0;
  int8_t pushes = 0;
  int8_t pushesPerOperand = 0;
  bool known = false;
  bool emitted = false;  // the compiler produces it
};

namespace detail {
consteval std::array<OpcodeInfo, 256> makeOpcodeTable() {
  std::array<OpcodeInfo, 256> table{};
  for (auto& entry : table) entry.name = "UNKNOWN";
#define MORVITH_OPCODE_INFO(e, n, nm, kind, po, poPer, pu, puPer, em) \
  table[n] = OpcodeInfo{nm, OperandKind::kind, po, poPer, pu, puPer, true, em};
  MORVITH_OPCODES(MORVITH_OPCODE_INFO)
#undef MORVITH_OPCODE_INFO
  return table;
}
}  // namespace detail

inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = detail::makeOpcodeTable();

// One past the highest opcode number in use.
inline constexpr int kOpcodeLimit = 66;

constexpr const OpcodeInfo& Info(Opcode op) { return kOpcodeTable[static_cast<uint8_t>(op)]; }
constexpr const OpcodeInfo& Info(uint8_t op) { return kOpcodeTable[op]; }

// The printed name ("LOAD_CONST"), or "UNKNOWN" for an unnamed number.
constexpr std::string_view OpcodeName(Opcode op) { return Info(op).name; }
constexpr std::string_view OpcodeName(uint8_t op) { return Info(op).name; }

// Values taken from and left on the stack by an instruction with this operand.
constexpr int StackPops(Opcode op, int32_t operand) {
  const OpcodeInfo& i = Info(op);
  return i.pops + i.popsPerOperand * operand;
}
constexpr int StackPushes(Opcode op, int32_t operand) {
  const OpcodeInfo& i = Info(op);
  return i.pushes + i.pushesPerOperand * operand;
}

constexpr bool IsJump(Opcode op) { return Info(op).operand == OperandKind::kJump; }

}  // namespace morvith::bytecode
