// The machine's own instructions, each standing for a short run of compiled instructions
// ("fused" instructions), and the preparation of a function's run form (bytecode::RunForm).
//
// A fused instruction replaces only the opcode of the first instruction of its run; the operands
// stay where the compiler put them and the rest of the run is left as it was. So indices, jump
// targets and source positions are those of the compiled code, a run never spans a jump target,
// and a fused instruction that meets anything but its fast case (another type, a captured
// variable, a full stack, a failing operation) simply runs its first instruction the ordinary
// way: the counters and error positions come out exactly as for the unfused code.
#pragma once

#include <cstdint>

#include "bytecode/bytecode_module.h"

namespace morvith::vm {

// The binary operators that fused arithmetic covers, in opcode order within each form. Floor
// division, rare in loops, runs unfused: its opcode numbers serve other fused instructions.
#define MORVITH_FUSED_ARITH_OPS(X, form) \
  X(form, add, kAdd)                     \
  X(form, sub, kSub)                     \
  X(form, mul, kMul)                     \
  X(form, div, kDiv)                     \
  X(form, mod, kMod)                     \
  X(form, band, kBitAnd)                 \
  X(form, bor, kBitOr)                   \
  X(form, bxor, kBitXor)                 \
  X(form, shl, kLeftShift)               \
  X(form, shr, kRightShift)

#define MORVITH_FUSED_COMPARE_OPS(X, form) \
  X(form, eq, kEq)                         \
  X(form, ne, kNeq)                        \
  X(form, lt, kLt)                         \
  X(form, gt, kGt)                         \
  X(form, le, kLte)                        \
  X(form, ge, kGte)

// Forms of fused arithmetic. V: LOAD_VAR, K: LOAD_CONST (an integer or float constant), OP: the
// operator, ST: STORE_VAR. The S forms take their left operand from the stack.
//   vv: V V OP      vk: V K OP      sv: V OP      sk: K OP
//   vvst, vkst, svst, skst: the same followed by ST      sst: OP ST
#define MORVITH_FUSED_ARITH_FORMS(X) X(vv) X(vk) X(sv) X(sk) X(vvst) X(vkst) X(svst) X(skst) X(sst)
// Forms of fused comparisons; J: JUMP_IF_FALSE. vv and vk push the Boolean, or join it to a
// Boolean beneath by the AND or OR right after (and take the JUMP_IF_FALSE after that).
//   vvj: V V CMP J    vkj: V K CMP J    svj: V CMP J    skj: K CMP J    vv: V V CMP    vk: V K CMP
#define MORVITH_FUSED_COMPARE_FORMS(X) X(vvj) X(vkj) X(svj) X(skj) X(vv) X(vk)

inline constexpr int kFusedArithOps = 10;
inline constexpr int kFusedArithForms = 9;
inline constexpr int kFusedCompareOps = 6;
inline constexpr int kFusedCompareForms = 6;

// Opcode numbers of the fused instructions (all above the compiler's): a few in the numbers just
// past the compiler's last opcode, the rest from kFusedArithBase on.
inline constexpr uint8_t kFusedLowBase = 66;
// An element operand E below is LOAD_VAR c; LOAD_VAR i or LOAD_CONST k; INDEX_GET (`xs[i]`,
// `m[k]`): an array's element in range or a map's entry (null when absent), while one thread runs.
// LOAD_VAR a; LOAD_CONST k; INDEX_GET   (`xs[3]`). Also an array's element at a left-deep chain
// of four to kIndexChainTerms loads (LOAD_VAR or LOAD_CONST) joined by ADD, SUB or MUL:
// LOAD_VAR a; X1; X2; OP; ...; Xn; OP; INDEX_GET (`g[(y - 1) * W + x + 1]`), the element pushed,
// or stored by a STORE_VAR of a local slot right after (`up := t[(i - 1) * W + j]`); its first
// instruction's CacheSlot field then holds n (0 for the constant's read).
inline constexpr uint8_t kFusedIndexConst = kFusedLowBase;
inline constexpr int kIndexChainTerms = 8;
// The same followed by STORE_VAR.
inline constexpr uint8_t kFusedIndexConstStore = kFusedLowBase + 1;
// LOAD_VAR c; X; E of the same c and X; LOAD_VAR v or LOAD_CONST k; ADD, SUB, MUL or DIV;
// INDEX_SET   (`xs[i] = xs[i] + v`, `m[k] = m[k] + 1`)
inline constexpr uint8_t kFusedElemUpdate = kFusedLowBase + 2;
// The same with LOAD_VAR a; LOAD_VAR b; MUL for v and ADD or SUB   (`xs[i] = xs[i] - a * b`),
// or with LOAD_VAR a; E; MUL   (`ai[j] = ai[j] - f * ak[j]`). The run's length tells which.
inline constexpr uint8_t kFusedElemUpdateProduct = kFusedLowBase + 3;
// LOAD_VAR c; X; LOAD_VAR v or LOAD_CONST k; INDEX_SET   (`xs[i] = v`)
inline constexpr uint8_t kFusedElemStore = kFusedLowBase + 4;
// LOAD_VAR c; X; E; INDEX_SET   (`xs[i] = ys[j]`)
inline constexpr uint8_t kFusedElemCopy = kFusedLowBase + 5;
// E; E; ADD, SUB, MUL or DIV; STORE_VAR   (`d := a[0] - b[0]`)
inline constexpr uint8_t kFusedElemPair = kFusedLowBase + 6;
// E; LOAD_VAR v or LOAD_CONST k; a comparison; JUMP_IF_FALSE   (`if xs[i] < pivot`)
inline constexpr uint8_t kFusedElemCompare = kFusedLowBase + 7;
// LOAD_CONST k (a number); LOAD_VAR v; ADD, SUB, MUL or DIV   (`2.0 * x`, `1.0 / d`), one
// opcode per operator from here, in that order
inline constexpr uint8_t kFusedConstArith = kFusedLowBase + 8;
// The same followed by STORE_VAR   (`r := 1.0 - t`)
inline constexpr uint8_t kFusedConstArithStore = kFusedConstArith + 4;
// LOAD_VAR v; a comparison, with the left operand on the stack and the Boolean pushed (`... and
// x < limit`), one opcode per comparison from here in MORVITH_FUSED_COMPARE_OPS order
inline constexpr uint8_t kFusedCompareVar = kFusedConstArithStore + 4;
// The same with LOAD_CONST k   (`tr + ti <= 4.0 and ...`)
inline constexpr uint8_t kFusedCompareConst = kFusedCompareVar + kFusedCompareOps;
// LOAD_CONST k; STORE_VAR d   (`sum := 0`)
inline constexpr uint8_t kFusedConstLocal = kFusedCompareConst + kFusedCompareOps;
// LOAD_VAR s; STORE_VAR d   (`t := x`)
inline constexpr uint8_t kFusedVarLocal = kFusedConstLocal + 1;
// LOAD_VAR c; LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; INDEX_GET   (`xs[i + 1]`),
// or the element then taken by an operator with the value beneath it on the stack: ADD, SUB or
// MUL (`n + g[k - W]`), a comparison and JUMP_IF_FALSE (`if dik + d[r] < d[ro + j]`), or AND or
// OR, and a JUMP_IF_FALSE after it or not (`rows[r] and maxs[c + r]`); or compared with
// LOAD_VAR v or LOAD_CONST k, the Boolean then pushed, joined or branched on as kFusedElemTest's
// (`if dist[k - 1] < 0`, `wall[k - W] == 0 and ...`); or stored by a STORE_VAR of a local
// slot right after (`left := c[i - 1]`). The first instruction's CacheSlot field says which
// (kOffsetRead ... kOffsetStore).
inline constexpr uint8_t kFusedIndexOffset = kFusedConstLocal + 2;
inline constexpr uint8_t kOffsetRead = 0;
inline constexpr uint8_t kOffsetArith = 1;
inline constexpr uint8_t kOffsetBranch = 2;
inline constexpr uint8_t kOffsetTest = 3;
inline constexpr uint8_t kOffsetJoin = 4;
inline constexpr uint8_t kOffsetJoinBranch = 5;
inline constexpr uint8_t kOffsetStore = 6;
// LOAD_VAR c; LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; LOAD_VAR v or LOAD_CONST w;
// INDEX_SET   (`xs[i + 1] = v`), or E in place of v   (`a[j + 1] = a[j]`; the run's length tells).
// Also a read at a third term, with ADD or SUB for instruction 5: LOAD_VAR c; LOAD_VAR a;
// LOAD_VAR b or LOAD_CONST k; ADD or SUB; LOAD_VAR d or LOAD_CONST l; ADD or SUB; INDEX_GET
// (`d[row - W + j]`, `d[row + j - 1]`), the element pushed, or stored by a STORE_VAR of a local
// slot right after (`up := d[row - W + j]`). The same with a product: MUL for instruction 3 or
// 5 (or both), and a constant for a (`img[y * W + x]`, `k[3 * dy + dx]`, `t[(i + 1) * n]`), its
// first instruction's CacheSlot field holding kIndexProduct.
inline constexpr uint8_t kFusedIndexOffsetStore = kFusedConstLocal + 3;
inline constexpr uint8_t kIndexProduct = 1;
// LOAD_VAR i; INDEX_GET of the array or map on the stack   (`grid[i][j]`); or an array's element
// at an index computed there too: LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; INDEX_GET
// (`t[i + 1][j + 1]`), or at the index on the stack above it plus or minus an integer constant:
// LOAD_CONST k; ADD or SUB; INDEX_GET (`seen[(r + 1) * W + c + 1]`), that element maybe compared
// with LOAD_VAR v or LOAD_CONST k as kFusedIndexOffset's (`seen[...] == false and ...`). The first
// instruction's CacheSlot field says which (kStackKey ... kStackShiftTest).
inline constexpr uint8_t kFusedIndexStack = kFusedConstLocal + 4;
inline constexpr uint8_t kStackKey = 0;
inline constexpr uint8_t kStackOffset = 1;
inline constexpr uint8_t kStackShift = 2;
inline constexpr uint8_t kStackShiftTest = 3;
// MUL; ADD or SUB; STORE_VAR d of three values on the stack   (`sum += a[k] * b[k][j]`)
inline constexpr uint8_t kFusedMulAddStore = kFusedConstLocal + 5;
inline constexpr uint8_t kFusedLowLimit = kFusedConstLocal + 6;  // one past the last
inline constexpr uint8_t kFusedArithBase = 100;
static_assert(kFusedLowLimit <= kFusedArithBase);
// XOR and the shifts of every form but sst take OR's opcode (their handler reads the operator
// from the run; sst's operator is the run's first instruction, so its three keep their own).
// Their numbers in the other eight forms serve the float forms below.
inline constexpr int kFusedOrIndex = 6;
// Float forms: vv, sv, vvst and svst of ADD, SUB, MUL or DIV where the fuser expects two floats
// (each operand a local that only floats are stored to; sv's left operand unknown): the same runs,
// tested for two floats first; anything else computes as the plain form does.
// The chained forms (kFloatVVChain, kFloatSVChain) are vv and sv whose run is followed by a float
// svst run: the float result goes on to that run's operator without being pushed (the stack gets
// it only where that run meets anything but a float). The chained form's operator instruction
// holds the next run's operator (0 to 3) in its CacheSlot field.
enum FloatArithForm { kFloatVV, kFloatSV, kFloatVVSt, kFloatSVSt, kFloatVVChain, kFloatSVChain };
inline constexpr int kFloatArithForms = 6;
inline constexpr uint8_t FloatArithOpcode(int floatForm, int op) {
  int k = floatForm * 4 + op;
  return static_cast<uint8_t>(kFusedArithBase + (k / 3) * kFusedArithOps + kFusedOrIndex + 1 +
                              k % 3);
}
static_assert(FloatArithOpcode(kFloatSVChain, 3) < kFusedArithBase + 8 * kFusedArithOps);
inline constexpr uint8_t kFusedCompareBase = kFusedArithBase + kFusedArithForms * kFusedArithOps;
inline constexpr uint8_t kFusedMiscBase = kFusedCompareBase + kFusedCompareForms * kFusedCompareOps;
// LOAD_VAR s; DUP; LOAD_CONST k; ADD or SUB; STORE_VAR s; POP   (`i++`, `i--`). When the slot
// stored is s and the step (k, negated for SUB) is a nonzero 16-bit integer, the first
// instruction's CacheLayout field holds that step, so that neither the constant nor the operator
// is read at each pass (0: read them).
inline constexpr uint8_t kFusedStep = kFusedMiscBase;
// The same followed by JUMP (the step at the end of a counted loop). When the jump leads to the
// loop's test of the local stepped, LOAD_VAR s; LOAD_VAR b or LOAD_CONST k (an integer); LT or
// LTE; JUMP_IF_FALSE (fused there in its vvj or vkj form), the first instruction's CacheSlot
// field says which of the two loads (and kLoopTestLe with LTE), and the test runs with the step
// when b holds an integer.
inline constexpr uint8_t kFusedStepJump = kFusedMiscBase + 1;
inline constexpr uint8_t kLoopTestVar = 1;
inline constexpr uint8_t kLoopTestConst = 2;
inline constexpr uint8_t kLoopTestLe = 4;
// Also a bound a local plus or minus an integer constant: LOAD_VAR s; LOAD_VAR b; LOAD_CONST k;
// ADD or SUB; LT or LTE; JUMP_IF_FALSE (`i < n - 1`), run when b holds an integer (kLoopTestSub
// with SUB).
inline constexpr uint8_t kLoopTestOffset = 8;
inline constexpr uint8_t kLoopTestSub = 16;
// Alone or with kLoopTestVar or kLoopTestConst (no offset), when s is also the slot stored and
// no bound, and the step's constant (negated for SUB) fits in 16 bits: that step, kept in the
// first instruction's CacheLayout field, so that neither the constant nor the operator is read
// at each pass. Above every other CacheSlot value of a step; all of them are below
// kLoopStepForms.
inline constexpr uint8_t kLoopStepQuick = 32;
// With kLoopStepQuick and kLoopTestVar or kLoopTestConst only: the test is GT, or with
// kLoopTestLe GTE (`for i := n; i >= 0; i--`, `for m > 0 { m -= 1 }`), the loop going on while
// s is above the bound (or equal to it).
inline constexpr uint8_t kLoopTestGt = 64;
inline constexpr uint8_t kLoopStepForms = 104;
// Also, with one of the four values from kNoneEqBranch in its CacheSlot field (past the step's),
// a local compared with None: LOAD_VAR s; LOAD_CONST None; EQ or NEQ; JUMP_IF_FALSE (`for e !=
// None`, `if t == None`), or the same without the JUMP_IF_FALSE, the Boolean pushed or joined as
// the vk form's is (`... and t == None`). The local's tag answers; no operand or operator is read.
inline constexpr uint8_t kNoneEqBranch = kLoopStepForms;
inline constexpr uint8_t kNoneNeBranch = kLoopStepForms + 1;
inline constexpr uint8_t kNoneEqJoin = kLoopStepForms + 2;
inline constexpr uint8_t kNoneNeJoin = kLoopStepForms + 3;
// And with kNoneFieldEq or kNoneFieldNe, a field of a local struct compared with None and
// branched on: LOAD_VAR s; FIELD_GET k; LOAD_CONST None; EQ or NEQ; JUMP_IF_FALSE (`if t.left ==
// None`), kFusedFieldCompare's run, with its field cache in the FIELD_GET as there.
inline constexpr uint8_t kNoneFieldEq = kLoopStepForms + 4;
inline constexpr uint8_t kNoneFieldNe = kLoopStepForms + 5;
static_assert(kLoopStepQuick > (kLoopTestVar | kLoopTestConst | kLoopTestLe | kLoopTestOffset |
                                 kLoopTestSub));
static_assert((kLoopTestGt | kLoopStepQuick | kLoopTestConst | kLoopTestLe) < kLoopStepForms);
// LOAD_VAR a; LOAD_VAR i; INDEX_GET or ITER_KEY   (`xs[i]`, and a for-in pass over an array)
inline constexpr uint8_t kFusedIndex = kFusedMiscBase + 2;
// The same followed by STORE_VAR.
inline constexpr uint8_t kFusedIndexStore = kFusedMiscBase + 3;
// LOAD_VAR s; FIELD_GET k   (`p.x`, and `p.m` of a method)
inline constexpr uint8_t kFusedField = kFusedMiscBase + 4;
// LOAD_VAR s; LOAD_VAR s; FIELD_GET k; LOAD_VAR v or LOAD_CONST c; ADD, SUB, MUL or DIV;
// FIELD_SET k   (`p.x = p.x + v`)
inline constexpr uint8_t kFusedFieldUpdate = kFusedMiscBase + 5;
// LOAD_VAR s; LOAD_VAR s; FIELD_GET k; LOAD_VAR a; LOAD_VAR b; MUL; ADD or SUB; FIELD_SET k
// (`p.x = p.x + a * b`), or the same with LOAD_VAR t; FIELD_GET l for b (`p.x = p.x + a * q.v`)
// or for a, b then a local or a number constant (`p.x = p.x + p.vx * dt`)
inline constexpr uint8_t kFusedFieldUpdateProduct = kFusedMiscBase + 6;
// LOAD_VAR s; FIELD_GET k; LOAD_VAR t; FIELD_GET l; ADD, SUB or MUL; STORE_VAR d
// (`d := p.x - q.x`)
inline constexpr uint8_t kFusedFieldPair = kFusedMiscBase + 7;
// LOAD_GLOBAL g; LOAD_VAR s; CALL 1   (`len(xs)`)
inline constexpr uint8_t kFusedLen = kFusedMiscBase + 8;
// LOAD_VAR s; RETURN   (`return x`)
inline constexpr uint8_t kFusedReturnVar = kFusedMiscBase + 9;
// LOAD_VAR s; FIELD_GET k; LOAD_VAR a or LOAD_CONST c; CALL 1   (`m.has(k)`; the first two run
// as kFusedField unless s holds a map or library object)
inline constexpr uint8_t kFusedMethodCall = kFusedMiscBase + 10;
// LOAD_VAR s; FIELD_GET k where the value read is called by a later CALL with the values of a
// straight run of loads and operators between (`p.m(a, b + 1)`): a method of the struct's type
// goes in the callee's place with the struct beneath the arguments as argument 0, and no bound
// method is made.
inline constexpr uint8_t kFusedMethodField = kFusedMiscBase + 11;
// That CALL: one more argument (the receiver) when the method was put in place.
inline constexpr uint8_t kFusedPairedCall = kFusedMiscBase + 12;
// The same pair where the arguments are computed by a straight run that calls
// (`t.push(t.pop(a), b)`, `p.add(Point{x: 1, y: 2})`): the read's LOAD_VAR carries kPendingRead
// in its CacheSlot field and the CALL the local's slot + 1 in its CacheLayout field. A method of
// the struct's type that is a compiled function goes in the callee's place, borrowed when it is
// one of a code unit and otherwise as a pending method (objects.h), and the CALL takes the struct
// from the local (nothing in between writes to it).
// The stack keeps the unfused depth, so the calls in between find it as they would.
inline constexpr uint8_t kPendingRead = 1;
// The most instructions such a run may have.
inline constexpr int kPendingArgsLength = 256;
// A kFusedMethodField read and a kFusedMethodCall read paired with its CALL keep their method
// site's number (from 1; 0 for none) in their LOAD_VAR's CacheLayout field, under which each
// machine remembers what the site called last.
// The number of a new method site, or 0 when every number is taken.
uint16_t NewMethodSite();
// A kFusedMethodField read whose arguments are k loads of their own (LOAD_VAR of a local slot
// or LOAD_CONST), directly followed by its CALL (`q.set(r, c, false)`), carries kDirectArgs + k
// in its LOAD_VAR's CacheSlot field: when its method site's memory holds, the read places the
// method, the receiver and the arguments and enters the frame at once, counted as the whole
// run up to the CALL.
inline constexpr uint8_t kDirectArgs = 2;
inline constexpr int kMaxDirectArgs = 8;
// FIELD_GET k alone in the place of kFusedMethodField, of a struct computed on the stack. Its
// CacheLayout field holds a method site's number as kFusedMethodField's LOAD_VAR does (so it
// serves as no field cache).
inline constexpr uint8_t kFusedMethodGet = kFusedMiscBase + 13;
// With kFieldReceiver in its CacheSlot field, kFusedMethodGet in the place of the kFusedField
// run right before such a FIELD_GET, LOAD_VAR s; FIELD_GET f (`t.scheduler.queue(p)`: the
// method of the struct in a field of a local struct): while the FIELD_GET's method site
// remembers the method for the struct's layout, the method and the struct are placed at once,
// counted as the three instructions; anything else runs them one by one.
inline constexpr uint8_t kFieldReceiver = 1;
// The most values the run between the two may add to the stack.
inline constexpr int kMethodArgsDepth = 32;
// The most slots beyond its parameters that a function may have for its run form to mark it
// reentrant (RunForm::reentrant).
inline constexpr int64_t kReentrantRoom = 64;
// LOAD_GLOBAL g; LOAD_VAR s; E; CALL 2; STORE_VAR s   (`xs = append(xs, x % 1000)`), where E is
// LOAD_VAR v or LOAD_CONST c, or two of them and an arithmetic operator
inline constexpr uint8_t kFusedAppend = kFusedMiscBase + 14;
// LOAD_VAR s; FIELD_GET k; STORE_VAR d   (`e = e.next`, `rows := q.rows`)
inline constexpr uint8_t kFusedFieldLocal = kFusedMiscBase + 15;
// LOAD_VAR s; FIELD_GET k; LOAD_VAR v or LOAD_CONST c; a comparison; JUMP_IF_FALSE
// (`if b.x > limit`)
inline constexpr uint8_t kFusedFieldCompare = kFusedMiscBase + 16;
// LOAD_VAR s; LOAD_VAR v or LOAD_CONST c; FIELD_SET k   (`b.x = limit`). Also the operator
// computing a field's value and the FIELD_SET, the struct beneath the operands: OP; FIELD_SET,
// or its right operand loaded first, LOAD_VAR v or LOAD_CONST k; OP; FIELD_SET, OP one of ADD,
// SUB, MUL, DIV or MOD (`p.fy = 0.0 - 9.8 * p.mass`, `t.a = s.a + h * k.a`): the first
// instruction's CacheSlot field then holds kFieldStoreOp, which of the three (kOpStoreStack,
// kOpStoreVar or kOpStoreConst) and the operator (bits 2-4), as kFusedOpStore's does.
// And a field of a local struct copied into a field of a local struct, LOAD_VAR s; LOAD_VAR t;
// FIELD_GET g; FIELD_SET f (`q.head = j.next`, `s.list = s.currentTcb`: kFieldCopy in the
// CacheSlot field), or the field of a struct held in such a field, LOAD_VAR s; LOAD_VAR t;
// FIELD_GET g; FIELD_GET h; FIELD_SET f (`s.currentTcb = s.currentTcb.link`: kFieldChain).
inline constexpr uint8_t kFusedFieldStore = kFusedMiscBase + 17;
inline constexpr uint8_t kFieldStoreOp = 0x80;
inline constexpr uint8_t kFieldCopy = 1;
inline constexpr uint8_t kFieldChain = 2;
// LOAD_VAR s; LOAD_VAR s; FIELD_GET k; LOAD_VAR t; FIELD_GET l; ADD, SUB, MUL or DIV;
// FIELD_SET k   (`b.x = b.x + b.dx`)
inline constexpr uint8_t kFusedFieldUpdateField = kFusedMiscBase + 18;
// E; E; a comparison; JUMP_IF_FALSE   (`if xs[i] < ys[j]`), or the second element at an offset:
// E; LOAD_VAR d; LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; INDEX_GET; a comparison;
// JUMP_IF_FALSE   (`if a[j] > a[j + 1]`). The run's length tells which. Either may end at the
// comparison (no JUMP_IF_FALSE after it): the Boolean is pushed, or, when AND or OR follows with
// a Boolean beneath (`a[j] < a[i] and ...`), joined to it at once, and a JUMP_IF_FALSE after
// that is taken too.
inline constexpr uint8_t kFusedElemPairBranch = kFusedMiscBase + 19;
// LOAD_VAR a; LOAD_VAR i; INDEX_GET; STORE_VAR t; LOAD_VAR a; LOAD_VAR i; O; INDEX_GET;
// INDEX_SET; O; LOAD_VAR t; INDEX_SET, where O is LOAD_VAR a; LOAD_VAR i; LOAD_VAR b or
// LOAD_CONST k; ADD or SUB, the same both times (`t := a[j]; a[j] = a[j + 1]; a[j + 1] = t`:
// kFusedSwap with the second element at an offset from the first).
inline constexpr uint8_t kFusedSwapOffset = kFusedMiscBase + 20;
// LOAD_VAR s; X; Y; MUL; ADD or SUB; STORE_VAR d, where X and Y are each an element operand E
// or a row's element E; LOAD_VAR j; INDEX_GET   (`sum += a[k] * b[k][j]`, a dot product's
// step). Bit 0 of the first instruction's CacheSlot field tells that X is a row's element, bit
// 1 that Y is.
inline constexpr uint8_t kFusedDotStep = kFusedMiscBase + 21;
// LOAD_VAR v; a comparison; AND; JUMP_IF_FALSE, with the comparison's left operand on the stack
// above the AND's left one (`for i < n and x <= limit`), and the same with LOAD_CONST k
// (`... and tr + ti <= 4.0`).
inline constexpr uint8_t kFusedCompareVarAnd = kFusedMiscBase + 22;
inline constexpr uint8_t kFusedCompareConstAnd = kFusedMiscBase + 23;
// kFusedCompareConstAnd with a nonzero CacheSlot field: a loop's whole test of an integer
// counter and of floats, LOAD_VAR i; LOAD_VAR n or LOAD_CONST k; a comparison; LOAD_VAR a;
// LOAD_VAR v or LOAD_CONST c; an ordering; AND; JUMP_IF_FALSE (`for k < 40 and dx > eps`), or
// with a float sum, difference or product for a: LOAD_VAR a; LOAD_VAR b or LOAD_CONST d; ADD,
// SUB or MUL (`for i < n and tr + ti <= 4.0`), or with a sum or difference of two products:
// LOAD_VAR a; X; MUL; Y; Z; MUL; ADD or SUB, each of X, Y and Z a LOAD_VAR or LOAD_CONST
// (`for k < m and x * x + y * y < 4.0`), where the fuser expects the counter's half to hold no
// floats and every load of the other half to be a float. The field holds the first
// comparison's CompareMask (bits 0-2), kAndFloatSum for the sum's form, kAndFloatNorm for the
// products' form and from kAndFloatOrderShift the floats' comparison, one of LT, GT, LTE or GTE
// (0 to 3).
inline constexpr uint8_t kAndFloatSum = 8;
inline constexpr int kAndFloatOrderShift = 4;
inline constexpr uint8_t kAndFloatNorm = 64;
// LOAD_VAR c; X; LOAD_VAR a or LOAD_CONST k; LOAD_VAR b or LOAD_CONST k; ADD, SUB, MUL, DIV or
// MOD; INDEX_SET   (`m[k] = a - b`, `q[tail] = k - w`)
inline constexpr uint8_t kFusedElemStoreArith = kFusedMiscBase + 24;
// LOAD_VAR c; LOAD_VAR i or LOAD_CONST k of an element store (`c[i] = ...`) whose value the
// instructions up to its INDEX_SET compute on a straight line of loads, operators and element
// and field reads (no call, nothing stored), ending in the kFusedOpStore run that the store
// closes: two nulls hold their places on the stack, and that run reads them from the frame,
// which nothing in between changes (it puts them in those places when it falls back).
inline constexpr uint8_t kFusedStorePair = kFusedMiscBase + 25;
// The most instructions between the two.
inline constexpr int kStorePairReach = 48;
// The operator computing an element store's value and the INDEX_SET, with the container and
// index beneath its operands on the stack or left unpushed by a kFusedStorePair: OP; INDEX_SET,
// OP one of ADD, SUB, MUL, DIV or MOD (`p[i] = p[i - 1] + s`), or its right operand loaded
// first: LOAD_VAR v, LOAD_CONST k or E (`cur[j] = prev[j - 1] + 1`, `p[i] = p[i - 1] + a[i]`).
// The first instruction's CacheSlot field says which (kOpStore*, bits 0-1) and the operator
// (bits 2-4, in MORVITH_FUSED_ARITH_OPS order); its CacheLayout field holds the distance back
// to the kFusedStorePair, or 0 for none.
inline constexpr uint8_t kFusedOpStore = kFusedMiscBase + 26;
inline constexpr uint8_t kOpStoreStack = 0;
inline constexpr uint8_t kOpStoreVar = 1;
inline constexpr uint8_t kOpStoreConst = 2;
inline constexpr uint8_t kOpStoreElem = 3;
// E; LOAD_VAR v or LOAD_CONST k; a comparison, with no JUMP_IF_FALSE after it: the Boolean is
// pushed (`up := xs[i] > v`), or, when AND or OR follows with a Boolean beneath (a link of a
// condition's chain: `j >= 0 and b[j] > key`, `seen[k] == false and ...`), joined to it at once,
// and a JUMP_IF_FALSE after that is taken too. Also E; a comparison, its left operand a number
// beneath on the stack (`s + 1 > best[i] and ...`, `if s > xs[i]`): the Boolean in that
// operand's place, joined or branched on the same way, a JUMP_IF_FALSE right after the
// comparison taken too. The run's fourth instruction (a load or the comparison) tells which.
// And E; LOAD_CONST k (an integer); ADD or SUB; E; a comparison (`best[j] + 1 > best[i]`), of
// integer elements, pushed, joined or branched on as the load form's: its fifth instruction
// (an operator, not the comparison) tells it from the load form.
inline constexpr uint8_t kFusedElemTest = kFusedMiscBase + 27;
// kFusedElemTest, kFusedElemPairBranch and kFusedElemCompare keep in their first instruction's
// CacheSlot field their comparison's answers for two integers (CompareMask, bits 0-2): one bit
// for each order of the operands, so the handler needs no switch over the six comparisons. kElemTestFollow tells
// that an AND and a JUMP_IF_FALSE follow the run (`... and d[j] + 1 > d[i] {`), and
// kElemTestSum marks kFusedElemTest's sum form (`best[j] + 1 > best[i]`).
inline constexpr uint8_t kElemTestFollow = 8;
inline constexpr uint8_t kElemTestSum = 16;
// kFusedElemPairBranch's Boolean pushed (no JUMP_IF_FALSE after it) where that sum form with
// its AND and JUMP_IF_FALSE comes next (`if a[j] < a[i] and d[j] + 1 > d[i] {`): the pair
// runs both tests and takes the branch.
inline constexpr uint8_t kElemTestChain = 32;
inline constexpr uint8_t CompareMask(bytecode::Opcode op) {
  using bytecode::Opcode;
  // Bit 0: the left operand less than the right; bit 1: equal; bit 2: greater.
  switch (op) {
    case Opcode::kEq: return 2;
    case Opcode::kNeq: return 5;
    case Opcode::kLt: return 1;
    case Opcode::kGt: return 4;
    case Opcode::kLte: return 3;
    case Opcode::kGte: return 6;
    default: return 0;
  }
}
inline constexpr int kFusedLimit = kFusedMiscBase + 28;  // one past the last
// Four more take opcode numbers that name no instruction in compiled code, and three the
// numbers of instructions that compiled code runs only as unknown opcodes (a run form holds
// kUnknownOp in their place, as for the numbers from kFusedLowBase on):
// LOAD_GLOBAL g whose value is called by a later CALL, with the values of a straight run of
// loads, operators and calls between as its arguments (`fib(n - 1)`, `f(g(x), y)`): a compiled
// function goes in the callee's place as a borrowed function (objects.h), without counting a
// reference; anything else is read as LOAD_GLOBAL reads it.
inline constexpr uint8_t kFusedGlobalCall = 47;
// That CALL (and kFusedLocalCall's): a borrowed function or closure in the callee's place is
// entered without looking at its kind.
inline constexpr uint8_t kFusedBorrowedCall = 48;
// LOAD_VAR s in kFusedGlobalCall's place, for a local holding a closure or compiled function
// (`f(xs[i])` of a parameter f): borrowed, as the slot holds its reference throughout (only
// this frame's code writes the slot, and none runs until the CALL returns). A captured variable
// (a cell) and every other value are read by LOAD_VAR. With kLocalCallFree in its CacheSlot
// field, GET_FREE n in the same place, for a captured variable that the closure holds by value
// (not in a cell: nothing stores to it) and that holds a closure or compiled function
// (`g(f(x))` of a composed function's captures); the running closure holds it throughout.
inline constexpr uint8_t kFusedLocalCall = 49;
inline constexpr uint8_t kLocalCallFree = 1;
// LOAD_VAR v; E; then ADD, SUB, MUL or DIV; STORE_VAR d   (`sum += xs[i]`, `nd := dik + dk[j]`),
// or a comparison; JUMP_IF_FALSE   (`if nd < di[j]`); or LOAD_VAR i; LOAD_GLOBAL g; LOAD_VAR s;
// CALL 1; a comparison; JUMP_IF_FALSE   (`i < len(xs)` when the global holds len); or a local
// compared with a sum or difference of two values, or such a sum of it with a value, each a
// local or an integer constant: LOAD_VAR a; X; Y; ADD or SUB; a comparison; JUMP_IF_FALSE
// (`if c < w - 1`), LOAD_VAR a; X; ADD or SUB; Y; a comparison; JUMP_IF_FALSE
// (`for i + w <= n`). Which of the four, the first instruction's CacheSlot field tells.
inline constexpr uint8_t kFusedVarElem = 51;
inline constexpr uint8_t kVarElemStore = 0;
inline constexpr uint8_t kVarElemBranch = 1;
inline constexpr uint8_t kVarLenBranch = 2;
inline constexpr uint8_t kVarSumBranch = 3;
// LOAD_GLOBAL g; FIELD_GET k of a module's function (`math.Sqrt`), in the number of the
// compiler's IMPORT, which compiled code never runs but as an unknown opcode: the member read
// straight from its slot, counted as the two count, while the site's memory (the
// instruction's CacheLayout field is its number, from 1) holds: g still holds the alias it
// held, and the member's slot the function it held, cached unchanged. Anything else runs as
// LOAD_GLOBAL.
inline constexpr uint8_t kFusedModuleRead = 54;
// With kModuleNumberCall in its CacheSlot field, the read begins LOAD_GLOBAL g; FIELD_GET k;
// LOAD_VAR v or LOAD_CONST c; CALL 1; UNPACK_TUPLE 2; STORE_VAR e; STORE_VAR d
// (`d, _ := math.Sqrt(x)`): when the member is a function of one number with a float form
// (value::BuiltinFunction::FloatForm) and the argument a number, d gets its result and e the
// null at once, counted as the seven instructions.
inline constexpr uint8_t kModuleNumberCall = 1;
// The number of a new module read site, or 0 when every number is taken.
uint16_t NewModuleSite();
// LOAD_VAR a; LOAD_VAR b or LOAD_CONST k; ADD or SUB; STORE_VAR d; JUMP (`j += i` as a loop's
// step), in the number of the compiler's MATCH, which compiled code never runs but as an
// unknown opcode. Its first instruction's CacheSlot field tells of the loop's test at the
// jump's target as kFusedStepJump's does, with d for s (kLoopStepQuick when a is d and the
// second load a constant).
inline constexpr uint8_t kFusedStoreJump = 55;
// LOAD_VAR a; LOAD_VAR i; INDEX_GET; STORE_VAR t; LOAD_VAR a; LOAD_VAR i; LOAD_VAR a;
// LOAD_VAR j; INDEX_GET; INDEX_SET; LOAD_VAR a; LOAD_VAR j; LOAD_VAR t; INDEX_SET
// (`t := a[i]; a[i] = a[j]; a[j] = t`, two elements of an array swapped), in the number of the
// compiler's AWAIT, which compiled code never runs but as an unknown opcode.
// With a nonzero CacheSlot field, a JUMP in its place whose target lies in the code, tested once
// here and not at each pass; when that target is another JUMP (the end of an `if` chain in a
// loop, the loop's back-edge), or the head of an endless loop, LOAD_CONST true; JUMP_IF_FALSE
// (`for true {`), it goes past them at once, counted as the instructions it passes (their number
// plus one in the CacheSlot field), to the place the CacheLayout field holds (an offset from the
// JUMP's successor, as a signed 16-bit number).
inline constexpr uint8_t kFusedSwap = 57;
// A struct literal whose type and field names are distinct string constants, LOAD_CONST T;
// LOAD_CONST f1; value 1; ...; LOAD_CONST fn; value n; BUILD_STRUCT n, with no jump in or out
// between (the values may call, and hold literals of their own), runs with its layout known
// before it runs: the loads of the names push nulls in their places (the stack keeps its
// unfused depth, and no string is counted and dropped again), and the BUILD_STRUCT takes the
// layout's number from its CacheLayout field. All three run under BUILD_STRUCT's number; the
// CacheSlot field tells which:
// LOAD_CONST T; LOAD_CONST f1, the literal's first two loads: two nulls.
inline constexpr uint8_t kStructBegin = 1;
// LOAD_CONST f of a later field: one null.
inline constexpr uint8_t kStructName = 2;
// The BUILD_STRUCT itself.
inline constexpr uint8_t kStructBuild = 3;
// The most instructions such a literal may span.
inline constexpr int kStructLiteralLength = 256;
// Whether a compiled opcode byte is one the machine uses for its own instructions: in compiled
// code it is an unknown opcode (reported under its compiled name).
inline constexpr bool IsMachineOpcode(uint8_t op) {
  return op >= kFusedLowBase || op == kFusedGlobalCall || op == kFusedBorrowedCall ||
         op == kFusedLocalCall || op == kFusedVarElem || op == kFusedModuleRead ||
         op == kFusedStoreJump || op == kFusedSwap;
}
static_assert(kFusedLimit < 255);
// What a run form holds in place of a compiled opcode byte in the fused range.
inline constexpr uint8_t kUnknownOp = 255;
// Every run form ends with one instruction more, past the function's last: dispatching it is
// running off the end, so the run loop's dispatch needs no end test.
inline constexpr uint8_t kRunEndOp = 254;
static_assert(kFusedLimit <= kRunEndOp);

// Fused instructions need the run loop's computed-goto dispatch; the switch fallback runs the
// compiled opcodes only.
#if defined(__GNUC__) && !defined(MORVITH_VM_SWITCH_DISPATCH)
inline constexpr bool kFusing = true;
#else
inline constexpr bool kFusing = false;
#endif

// Makes fn's run form unless it has one (safe to call from several threads: the first one
// stored wins). Functions whose code names a local slot beyond their slot count get one without
// fused instructions or moved variables.
void PrepareRunForm(const bytecode::CompiledFunction& fn);

}  // namespace morvith::vm
