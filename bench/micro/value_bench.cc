// Value-model micro-benchmarks: scalar arithmetic on Values must not allocate, and maps must
// insert and find a million integer keys well under a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "value/value.h"

namespace {

// Times common Value, Map, Cell and Array operations and, for the scalar and copy cases, counts
// heap allocations through replaced global operator new and delete. Each call of the replaced new
// raises one process-wide counter; an AllocationCounter snapshots it before the timed loop and
// reports the growth per iteration when it goes out of scope. It therefore has to be created after
// the setup and before the loop. DoNotOptimize makes the compiler treat a result as used, so the
// work behind it is not removed.
std::atomic<uint64_t> gAllocations{0};

}  // namespace

// Counting replacements of the global allocation functions (malloc-backed on both sides).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  // Relaxed order is enough because only the total matters and no other data is published through
  // it.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace morvith::value {
namespace {

// Reports the heap allocations per iteration as a counter; arithmetic must show 0.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(gAllocations) {}
  ~AllocationCounter() {
    // The right side of the assignment is evaluated first, so inserting the counter's entry is not
    // counted. 3 allocations in 1000 iterations show as 0.003.
    state_.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(gAllocations - start_) /
                                                        static_cast<double>(state_.iterations()));
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

void BM_IntegerArithmetic(benchmark::State& state) {
  std::vector<Value> stack(4);
  stack[0] = Value::Integer(0);
  stack[1] = Value::Integer(3);
  AllocationCounter count(state);
  for (auto _ : state) {
    // What a VM add/mul sequence does: read two Values, compute, store a Value.
    Value a = stack[0], b = stack[1];
    // The sum is taken unsigned because signed overflow is undefined, while unsigned arithmetic
    // wraps.
    int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a.asInteger()) +
                                     static_cast<uint64_t>(b.asInteger()));
    stack[2] = Value::Integer(r);
    // Feeds the result into the next iteration. The remainder keeps stack[0] below 1000003, so the
    // product stays small: 0 + 3 gives 21, then 24 gives 168.
    stack[0] = Value::Integer(stack[2].asInteger() * 7 % 1000003);
    benchmark::DoNotOptimize(stack.data());
  }
}
BENCHMARK(BM_IntegerArithmetic);

void BM_FloatArithmetic(benchmark::State& state) {
  Value x = Value::Float(1.0);
  AllocationCounter count(state);
  for (auto _ : state) {
    Value y = Value::Float(x.asFloat() * 1.0000001 + 0.5);
    x = y;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_FloatArithmetic);

void BM_ObjectValueCopy(benchmark::State& state) {
  Value s = MakeString("shared");
  AllocationCounter count(state);
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so its destruction is timed as well.
    Value copy = s;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ObjectValueCopy);

void BM_MapIntegerKeys(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    auto m = Map::NewMap();
    // The keys are distinct and spaced by 7919; the last of a million is 7918992081, which needs
    // the 64-bit index.
    for (int64_t i = 0; i < n; ++i) m->Set(Value::Integer(i * 7919), Value::Integer(i));
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += m->Find(Value::Integer(i * 7919))->asInteger();
    benchmark::DoNotOptimize(sum);
  }
  // Each key counts twice, for one insert and one lookup.
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_MapIntegerKeys)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapStringKeys(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<Value> keys;
  // Built ahead of the loop so that making the strings is not timed.
  for (int64_t i = 0; i < n; ++i) keys.push_back(MakeString("key" + std::to_string(i)));
  for (auto _ : state) {
    auto m = Map::NewMap();
    for (int64_t i = 0; i < n; ++i) m->Set(keys[i], Value::Integer(i));
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += m->Find(keys[i])->asInteger();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_MapStringKeys)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SmallRecordLookup(benchmark::State& state) {
  Map m;
  for (const char* k : {"id", "name", "email", "age", "active"}) m.SetString(k, MakeString(k));
  for (auto _ : state) benchmark::DoNotOptimize(m.FindString("age"));
}
BENCHMARK(BM_SmallRecordLookup);

void BM_CellGetSet(benchmark::State& state) {
  auto cell = MakeRef<Cell>(Value::Integer(0));
  for (auto _ : state) cell->Set(Value::Integer(cell->Get().asInteger() + 1));
}
BENCHMARK(BM_CellGetSet);

void BM_ArrayAppend(benchmark::State& state) {
  for (auto _ : state) {
    auto a = MakeRef<Array>();
    // The array is new in each iteration, so the time includes its growth from empty.
    for (int i = 0; i < 1000; ++i) a->Append(Value::Integer(i));
    benchmark::DoNotOptimize(a.get());
  }
}
BENCHMARK(BM_ArrayAppend);

void BM_InspectArray(benchmark::State& state) {
  auto a = MakeRef<Array>();
  for (int i = 0; i < 100; ++i) a->Append(i % 2 ? Value::Integer(i) : Value::Float(i + 0.5));
  for (auto _ : state) benchmark::DoNotOptimize(a->Inspect());
}
BENCHMARK(BM_InspectArray);

}  // namespace
}  // namespace morvith::value

BENCHMARK_MAIN();
