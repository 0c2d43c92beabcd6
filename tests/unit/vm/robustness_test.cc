// Arbitrary instruction lists, however malformed, end with a result or an error message: never a
// crash, a hang or a sanitizer report.
#include <random>

#include <gtest/gtest.h>

#include "unit/vm/program_builder.h"

namespace morvith::vm::testing {
namespace {

std::vector<Op> RandomCode(std::mt19937& rng, int maxLength, int operandSpread) {
  std::vector<Op> code;
  int n = static_cast<int>(rng() % maxLength) + 1;
  for (int i = 0; i < n; ++i) {
    auto op = static_cast<Opcode>(rng() % (bytecode::kOpcodeLimit + 1));
    auto operand = static_cast<int32_t>(rng() % operandSpread) - 3;
    // Only forward jumps, so that every program ends.
    if (bytecode::IsJump(op) && operand < 0) operand = -operand;
    code.push_back({op, operand});
  }
  return code;
}

TEST(RobustnessTest, RandomCodeEndsWithAResultOrAnError) {
  std::mt19937 rng(20261214);
  for (int iteration = 0; iteration < 5000; ++iteration) {
    ProgramBuilder b;
    b.Int(1);
    b.Int(0);
    b.Str("x");
    b.Const(value::MakeArray({Value::Integer(1)}));
    b.Str("__MODULE__:g");
    b.Const(Value::Float(0.5));
    b.Const(value::MakeTuple({Value(), Value::Integer(2)}));
    b.Name("g");
    b.Name("len");
    b.Name("sortBy");
    std::vector<value::Ref<bytecode::CompiledFunction>> functions;
    for (int f = 0; f < 3; ++f) {
      auto fn = b.Function("f", rng() % 3, rng() % 4, RandomCode(rng, 12, 7));
      fn->numFree = rng() % 2;
      if (fn->numFree) fn->capturedLocalIndices = {static_cast<int64_t>(rng() % 3) - 1};
      if (rng() % 3 == 0) fn->defaultValues = {fn, nullptr, fn};
      functions.push_back(fn);
      b.FunctionConst(fn);
    }
    auto vm = NewVirtualMachine();
    if (rng() % 2) vm->SetPackageLoad(true);
    vm->SetGlobal("g", Value(functions[0]));
    ASSERT_TRUE(vm->LoadModule(b.Module(RandomCode(rng, 20, 16)), "t.mrv"));
    auto result = vm->Run();
    // Failures always come in the forms the driver's report takes apart.
    if (!result) {
      const std::string& e = result.error();
      EXPECT_TRUE(e.starts_with("runtime error") || e.starts_with("error in init(): runtime error") ||
                  e.starts_with("error in main(): runtime error"))
          << e;
    }
  }
}

}  // namespace
}  // namespace morvith::vm::testing
