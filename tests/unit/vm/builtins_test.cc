// The global builtins, imports of library modules and the statistics the machine reports.
#include <gtest/gtest.h>

#include "unit/vm/program_builder.h"

namespace morvith::vm::testing {
namespace {

using O = Opcode;

// Calls the global builtin `name` with the given arguments (as constants) at top level.
std::string CallBuiltin(std::string_view name, std::vector<Value> args) {
  ProgramBuilder b;
  // The callee goes on the stack before its arguments, so kCall finds it underneath as many values
  // as its operand says.
  std::vector<Op> code = {{O::kLoadGlobal, b.Name(name)}};
  for (auto& a : args) code.push_back({O::kLoadConst, b.Const(a)});
  code.push_back({O::kCall, static_cast<int32_t>(args.size())});
  code.push_back({O::kHalt});
  auto vm = NewVirtualMachine();
  vm->SetPackageLoad(true);
  // RunModule hands back text in both cases, the printed result or the error message, so the
  // prefix is what tells them apart.
  std::string out = RunModule(b.Module(code), vm.get());
  // The call's position depends on the argument count; the message is what matters here.
  if (!out.starts_with("runtime error at t.mrv:")) return out;
  std::string stopped = "stop: ";
  // The first colon followed by a space is the one after the column, since the colons inside the
  // position have none. An error "runtime error at t.mrv:4:1: builtin function error: ..."
  // therefore becomes "stop: builtin function error: ...".
  stopped += std::string_view(out).substr(out.find(": ") + 2);
  return stopped;
}

Value I(int64_t i) { return Value::Integer(i); }
Value Arr(std::vector<Value> v) { return value::MakeArray(std::move(v)); }

// Two styles of failure are pinned here. len, append, range, enumerate and sleep either return a
// plain value or stop the run, which shows as the "stop: " prefix. sort and sortBy instead return
// a (result, error) tuple whose unused half is None, so a bad argument to them does not end the
// script.
TEST(BuiltinsTest, Table) {
  struct Case {
    std::string name;
    std::vector<Value> args;
    std::string expected;
  };
  const std::string stop = "stop: ";
  // The first len case counts bytes: the accented letter takes two in UTF-8, so five characters
  // give 6. For range, INT64_MAX has to be refused with an error, as an array of that length could
  // not be built. In the last two sortBy rows the comparator 5 is accepted for a one-element
  // array, where nothing has to be compared, and rejected once there are two elements.
  std::vector<Case> cases = {
      {"len", {value::MakeString("h\xc3\xa9llo")}, "6"},
      {"len", {Arr({I(1), I(2)})}, "2"},
      {"len", {I(1), I(2)}, stop + "builtin function error: len() takes exactly 1 argument (2 given)"},
      {"append", {Arr({I(1)}), I(2), I(3)}, "[1, 2, 3]"},
      {"append", {Arr({})}, stop + "builtin function error: append() takes at least 2 arguments (1 given)"},
      {"append", {I(1), I(2)}, stop + "builtin function error: append(): first argument must be an array, got INTEGER"},
      {"range", {I(3)}, "[0, 1, 2]"},
      {"range", {I(0)}, "[]"},
      {"range", {I(-1)}, stop + "builtin function error: range() argument must be non-negative, got -1"},
      {"range", {I(INT64_MAX)}, stop + "builtin function error: range() argument too large, got 9223372036854775807"},
      {"range", {Value::Float(1)}, stop + "builtin function error: range() argument must be an integer, got FLOAT64"},
      {"enumerate", {Arr({value::MakeString("a")})}, "[[0, a]]"},
      {"enumerate", {Arr({})}, "[]"},
      {"sleep", {I(0)}, "None"},
      {"sleep", {Value::Float(1)}, stop + "builtin function error: sleep() argument must be an integer (milliseconds), got FLOAT64"},
      {"sleep", {I(-1)}, stop + "builtin function error: sleep() duration must be non-negative, got -1"},
      {"sort", {Arr({I(3), Value::Float(1.5), I(2)})}, "([1.5, 2, 3], None)"},
      {"sort", {Arr({value::MakeString("b"), value::MakeString("a"), value::MakeString("B")})}, "([B, a, b], None)"},
      {"sort", {Arr({})}, "([], None)"},
      // Integers beyond 2^53 sort exactly.
      {"sort", {Arr({I(9007199254740993), I(9007199254740992)})}, "([9007199254740992, 9007199254740993], None)"},
      {"sort", {Arr({I(1), value::MakeString("a")})}, "(None, sort(): mixed element types are not supported without a comparator)"},
      {"sort", {Arr({Value::Boolean(true)})}, "(None, sort(): unsupported element type BOOLEAN without comparator)"},
      {"sort", {I(1)}, "(None, sort() argument must be an array, got INTEGER)"},
      {"sortBy", {Arr({I(1)})}, "(None, sortBy() takes exactly 2 arguments (1 given))"},
      {"sortBy", {Arr({I(1)}), I(5)}, "([1], None)"},
      {"sortBy", {Arr({I(2), I(1)}), I(5)}, "(None, unsupported comparator type: value::Integer)"},
  };
  for (const auto& c : cases) {
    // The builtin's name is added to the failure text because many rows share this one line.
    EXPECT_EQ(CallBuiltin(c.name, c.args), c.expected) << c.name;
  }
}

// Script functions serve as comparators here, so sortBy has to call back into the machine while
// its own call is still in progress. Both a working comparator and three kinds of failing ones
// must leave the machine able to continue.
TEST(BuiltinsTest, SortByRunsScriptComparators) {
  ProgramBuilder b;
  int zero = b.Int(0);
  // less(a, b) = a[0] < b[0]: stable on equal keys.
  auto less = b.Function("less", 2, 2,
                         {{O::kLoadVar, 0}, {O::kLoadConst, zero}, {O::kIndexGet},
                          {O::kLoadVar, 1}, {O::kLoadConst, zero}, {O::kIndexGet}, {O::kLt},
                          {O::kReturn}});
  // Returns the integer 0, which is not accepted in place of false: the result must be a real
  // boolean.
  auto asInt = b.Function("bad", 2, 2, {{O::kLoadConst, zero}, {O::kReturn}});
  // Fails while it runs, unlike the previous comparator, which returns normally but with the wrong
  // type.
  auto divides = b.Function("div", 2, 2,
                            {{O::kLoadConst, zero}, {O::kLoadConst, zero}, {O::kDiv}, {O::kReturn}});
  // Fails before its body starts, since sortBy passes two elements to a function that takes one
  // parameter.
  auto oneParam = b.Function("one", 1, 1, {{O::kLoadVar, 0}, {O::kReturn}});
  auto pair = [](int64_t k, const char* tag) { return Arr({I(k), value::MakeString(tag)}); };
  // The keys are 2, 1, 2, 1 and the tags record the input order. A stable sort must give b, d, a,
  // c; an unstable one could swap b with d or a with c.
  Value input = Arr({pair(2, "a"), pair(1, "b"), pair(2, "c"), pair(1, "d")});
  int sortBy = b.Name("sortBy");
  // A new machine for each comparator keeps a failed run from influencing the next, while the
  // builder and its constants are shared.
  auto run = [&](value::Ref<bytecode::CompiledFunction> cmp) {
    int in = b.Const(input), fc = b.Const(Value(cmp));
    auto vm = NewVirtualMachine();
    vm->SetPackageLoad(true);
    // After sortBy the script goes on: it pushes 1 and builds a tuple of both.
    int one = b.Int(1);
    // kBuildTuple takes the top two values, which must be the result of sortBy and the 1. Anything
    // the comparator calls left behind on the stack, or took from it, would show in the printed
    // tuple.
    return RunModule(b.Module({{O::kLoadGlobal, sortBy}, {O::kLoadConst, in}, {O::kLoadConst, fc},
                               {O::kCall, 2}, {O::kLoadConst, one}, {O::kBuildTuple, 2},
                               {O::kHalt}}),
                     vm.get());
  };
  EXPECT_EQ(run(less), "(([[1, b], [1, d], [2, a], [2, c]], None), 1)");
  // The failures arrive as the second half of the inner tuple, and the trailing 1 proves that the
  // script went on after them.
  EXPECT_EQ(run(asInt), "((None, comparator must return boolean, got INTEGER), 1)");
  EXPECT_EQ(run(divides),
            "((None, sortBy: execution error: division by zero), 1)");
  EXPECT_EQ(run(oneParam),
            "((None, sortBy: closure call error: function one expects 1 arguments, got 2), 1)");
}

// The error names the value of the import entry, not its key: "x" maps to "nosuch", and "nosuch"
// is what is reported. The import fails during LoadModule itself, before the caller runs anything.
TEST(BuiltinsTest, ImportsBindLibraryModulesOrFail) {
  ProgramBuilder b;
  auto module = b.Module({{O::kHalt}});
  module.ModuleImports["x"] = "nosuch";
  auto vm = NewVirtualMachine();
  auto r = vm->LoadModule(module, "t.mrv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to load module nosuch: module not found: nosuch");
  // Without this the entry for "nosuch" would still be there and could fail ahead of the new one.
  module.ModuleImports.clear();
  module.ModuleImports["./x"] = "/abs/x";
  EXPECT_EQ(vm->LoadModule(module, "t.mrv").error(),
            "failed to load module /abs/x: module not found: /abs/x");
}

TEST(BuiltinsTest, FunctionCacheAndCounters) {
  ProgramBuilder b;
  int f = b.Name("f"), x = b.Name("x"), one = b.Int(1);
  auto fn = b.Function("f", 0, 0, {{O::kLoadConst, one}, {O::kReturn}});
  int fc = b.FunctionConst(fn);
  auto vm = NewVirtualMachine();
  vm->SetPackageLoad(true);
  std::vector<Op> code = {{O::kLoadConst, fc}, {O::kStoreGlobal, f},  // store 1
                          {O::kLoadGlobal, f}, {O::kCall, 0},         // miss, put
                          {O::kLoadGlobal, f}, {O::kCall, 0},         // hit
                          {O::kAdd},                                  // one pooled integer
                          {O::kStoreGlobal, x},                       // store 2
                          {O::kLoadGlobal, x},                        // not callable: no put
                          {O::kHalt}};
  // The counts below are only meaningful if the whole program ran: f returns 1 twice and the sum
  // is 2.
  ASSERT_EQ(RunModule(b.Module(code), vm.get()), "2");
  Stats s = vm->GetPerformanceStats();
  EXPECT_EQ(s.Int("instructions_executed"), 10 + 2 * 2);  // top level plus two calls
  // These top-level counters and the "function_cache" table are separate counts: for this same run
  // the first reports 1 miss and the table reports 2.
  EXPECT_EQ(s.Int("function_cache_misses"), 1);
  EXPECT_EQ(s.Int("function_cache_hits"), 1);
  EXPECT_EQ(s.Int("total_calls"), 2);
  EXPECT_EQ(s.Int("pool_hits"), 1);
  EXPECT_DOUBLE_EQ(s.Float("pool_hit_rate"), 1.0);
  // The program stores two globals, yet the expected count is 4, so adding a store to the code
  // above would mean revisiting this number.
  EXPECT_EQ(s.tables["inline_cache_counters"].Int("invalidations"), 4);
  EXPECT_EQ(s.tables["function_cache"].Int("size"), 1);
  EXPECT_EQ(s.tables["function_cache"].Int("misses"), 2);
  EXPECT_EQ(s.tables["inline_cache"].Int("max_size"), 256);
  EXPECT_EQ(s.tables["inline_cache"].Int("max_memory_usage"), 131072);
  EXPECT_TRUE(vm->IsOptimizationEnabled("function_caching"));
  EXPECT_FALSE(vm->IsOptimizationEnabled("function_inlining"));
  EXPECT_FALSE(vm->IsOptimizationEnabled("attribute_access_caching"));

  // A run that makes no scalar has a pool hit rate of 0.
  auto quiet = NewVirtualMachine();
  quiet->SetPackageLoad(true);
  ASSERT_EQ(RunModule(b.Module({{O::kLoadConst, one}, {O::kHalt}}), quiet.get()), "1");
  // With no pooled scalar the rate must be a defined 0. A plain 0/0 would be NaN, which never
  // compares equal here.
  EXPECT_DOUBLE_EQ(quiet->GetPerformanceStats().Float("pool_hit_rate"), 0.0);
}

// The cache is filled past its limit of 256 and then probed at both ends of the access order.
TEST(BuiltinsTest, FunctionCacheEvictsTheLeastRecentlyUsed) {
  auto vm = NewVirtualMachine();
  // One function object is stored under 300 names. The cache still reaches 256 entries, so it
  // counts names rather than distinct functions.
  auto fn = value::MakeRef<bytecode::CompiledFunction>();
  for (int i = 0; i < 300; ++i) vm->SetGlobal("f" + std::to_string(i), Value(fn));
  // Reading in ascending order makes f0 the oldest entry. With room for 256, the survivors are f44
  // to f299.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(vm->GetGlobal("f" + std::to_string(i)));
  Stats s = vm->GetPerformanceStats();
  EXPECT_EQ(s.tables["function_cache"].Int("size"), 256);
  // f299 is cached (hit); f0 was evicted (miss and put again).
  int64_t hits = s.Int("function_cache_hits");
  // The probes compare against the hit count taken just before, so hits made while filling the
  // cache do not matter. f299 goes first, because reading f0 puts a new entry into a full cache.
  vm->GetGlobal("f299");
  EXPECT_EQ(vm->GetPerformanceStats().Int("function_cache_hits"), hits + 1);
  vm->GetGlobal("f0");
  EXPECT_EQ(vm->GetPerformanceStats().Int("function_cache_hits"), hits + 1);
}

}  // namespace
}  // namespace morvith::vm::testing
