#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "value/value.h"

namespace morvith::value {
namespace {

Ref<Array> ints(std::initializer_list<int64_t> xs, int64_t room = -1) {
  auto a = Array::NewArrayWithCapacity(room < 0 ? static_cast<int64_t>(xs.size()) : room);
  for (int64_t x : xs) a->Elements().push_back(Value::Integer(x));
  return a;
}

std::string text(const Ref<Array>& a) { return a->Inspect(); }

TEST(ArrayTest, GrowthPolicy) {
  struct Row {
    int64_t length, room, added;
    int64_t expectedRoom;
  };
  // One or many elements appended to an array of a given length and room.
  for (Row r : std::vector<Row>{{0, 0, 1, 16},
                                {16, 16, 1, 32},
                                {0, 0, 20, 32},
                                {5, 6, 3, 12},
                                {3, 10, 7, 10},
                                {0, 0, 40, 64},
                                {2, 3, 1, 3}}) {
    auto a = Array::NewArrayWithCapacity(r.room);
    for (int64_t i = 0; i < r.length; ++i) a->Elements().push_back(Value::Integer(i));
    ASSERT_EQ(a->room(), r.room);
    std::vector<Value> more;
    for (int64_t i = 0; i < r.added; ++i) more.push_back(Value::Integer(i));
    if (r.added == 1) {
      EXPECT_TRUE(a->InsertAt(0, more[0]).isNull());
    } else {
      a->AddAll(MakeRef<Array>(more).get());
    }
    EXPECT_EQ(a->Size(), r.length + r.added);
    EXPECT_EQ(a->room(), r.expectedRoom) << r.length << "/" << r.room << "+" << r.added;
  }
  auto a = Array::NewArrayWithCapacity(-4);
  EXPECT_EQ(a->room(), 0);
  a->Append(Value::Integer(1));
  EXPECT_EQ(a->room(), 16);
}

// Growth past a megabyte gives the old block's pages back once the elements have moved: every
// element, counted references included, must arrive in the new block intact.
TEST(ArrayTest, LargeGrowthKeepsEveryElement) {
  auto a = MakeRef<Array>();
  Value shared = MakeString("shared");
  constexpr int64_t kCount = 300000;  // the last growth moves a 4 MB block
  for (int64_t i = 0; i < kCount; ++i) {
    a->Append(i % 3 == 0 ? shared : i % 3 == 1 ? Value::Integer(i) : MakeString(std::to_string(i)));
  }
  ASSERT_EQ(a->Size(), kCount);
  EXPECT_EQ(shared.asObject()->refCount(), 1 + static_cast<uint32_t>(kCount / 3));
  for (int64_t i = 0; i < kCount; ++i) {
    const Value& v = a->Elements()[static_cast<size_t>(i)];
    std::string want = i % 3 == 0 ? "shared" : std::to_string(i);
    ASSERT_EQ(v.Inspect(), want) << "element " << i;
  }
}

// An element of a full array appended to it again (the library does it through the elements):
// the value is taken before the growth that moves it.
TEST(ArrayTest, AppendingOwnElementToAFullArray) {
  auto a = MakeRef<Array>();
  a->Append(MakeString("first"));
  for (int i = 1; i < 16; ++i) a->Append(Value::Integer(i));
  ASSERT_EQ(a->Size(), a->room());
  auto& e = a->Elements();
  e.push_back(e[0]);
  e.emplace_back(e[1]);
  EXPECT_EQ(e[16].Inspect(), "first");
  EXPECT_EQ(e[17].Inspect(), "1");
  EXPECT_EQ(e[0].asObject()->refCount(), 2u);
}

// The resident-set figure ("VmRSS", "VmHWM": current and peak) of this process, in kilobytes.
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// One element past a power of two makes the last growth move a 16 MB block into a 32 MB one.
// The old block gives its pages back while the elements move, so the peak stays near what the
// array finally holds instead of the old and the new block together (16 MB more). Measured in
// a child process, whose peak starts at its own size.
TEST(ArrayTest, LargeGrowthPeakStaysNearTheFinalSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed blocks";
#endif
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto a = MakeRef<Array>();
    for (int64_t i = 0; i <= int64_t{1} << 20; ++i) a->Append(Value::Integer(i));
    long rss = statusKb("VmRSS");
    long peak = statusKb("VmHWM");
    for (int64_t i = 0; i <= int64_t{1} << 20; ++i)
      if (a->Elements()[static_cast<size_t>(i)].asInteger() != i) _exit(2);
    _exit(rss > 0 && peak - rss < 6 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Short element blocks come from the small-block cache and longer ones from malloc; an array
// moving between the two, by growth, shrinking, copies and edits, keeps every element and every
// count, and each block goes back the way it came (a block given back under the wrong size
// would be handed out again to a longer array, which the memory checkers catch).
TEST(ArrayTest, ElementBlocksAcrossTheCacheLimit) {
  Value shared = MakeString("shared");
  auto check = [&](const ElementVector& v, size_t n, const char* step) {
    ASSERT_EQ(v.size(), n) << step;
    for (size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        ASSERT_EQ(v[i].asObject(), shared.asObject()) << step << " " << i;
      } else {
        ASSERT_EQ(v[i].asInteger(), static_cast<int64_t>(i)) << step << " " << i;
      }
    }
  };
  auto fill = [&](ElementVector& v, size_t n) {
    while (v.size() < n) {
      size_t i = v.size();
      v.push_back(i % 2 == 0 ? shared : Value::Integer(static_cast<int64_t>(i)));
    }
  };
  std::vector<ElementVector> others;  // blocks of neighbouring sizes, made and dropped between
  for (size_t first : {size_t{1}, size_t{3}, size_t{15}, size_t{16}, size_t{17}}) {
    SCOPED_TRACE(first);
    ElementVector v;
    v.reserve(first);
    fill(v, first);
    check(v, first, "reserved");
    fill(v, 40);  // grows through the cache's rooms into malloc's
    check(v, 40, "grown");
    others.emplace_back();
    fill(others.back(), first + 1);
    v.resize(10);
    v.shrink_to_fit();  // from malloc's block back into the cache's
    check(v, 10, "shrunk");
    ElementVector copy(v);
    ElementVector moved(std::move(copy));
    others.clear();
    v.insert(v.begin() + 10, Value::Integer(99));
    v.erase(v.begin() + 10);
    check(v, 10, "edited");
    check(moved, 10, "copied");
    v.resize(0);
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 0u);
    fill(v, 17);  // straight past the limit again
    check(v, 17, "refilled");
  }
  others.clear();
  EXPECT_EQ(shared.asObject()->refCount(), 1u);
}

TEST(ArrayTest, ReserveAndShrink) {
  auto a = ints({1, 2}, 4);
  EXPECT_TRUE(a->Reserve(3).isNull());
  EXPECT_EQ(a->room(), 4);
  EXPECT_TRUE(a->Reserve(-1).isNull());
  EXPECT_EQ(a->room(), 4);
  EXPECT_TRUE(a->Reserve(9).isNull());
  EXPECT_EQ(a->room(), 9);
  a->Shrink();
  EXPECT_EQ(a->room(), 2);
  a->Shrink();
  EXPECT_EQ(a->room(), 2);
  EXPECT_EQ(text(a), "[1, 2]");
  // An absurd request is an error, not an abort; nothing changes.
  Value err = a->Reserve(int64_t{1} << 62);
  ASSERT_TRUE(err.isError());
  EXPECT_EQ(err.Inspect(), "ERROR: capacity 4611686018427387904 exceeds the maximum of 16777216");
  EXPECT_EQ(a->room(), 2);
  EXPECT_EQ(Array::NewArrayWithCapacity(int64_t{1} << 62)->room(), Array::kMaxRoom);
}

TEST(ArrayTest, PositionalEditsAndErrors) {
  struct Row {
    const char* op;
    int64_t x, y;
    std::string result;  // printed result
    std::string after;   // printed array afterwards
  };
  std::vector<Row> rows = {
      {"insert", 0, 9, "None", "[9, 1, 2]"},
      {"insert", 2, 9, "None", "[1, 2, 9]"},
      {"insert", 1, 9, "None", "[1, 9, 2]"},
      {"insert", 3, 9, "ERROR: index 3 out of bounds for array of size 2", "[1, 2]"},
      {"insert", -1, 9, "ERROR: index -1 out of bounds for array of size 2", "[1, 2]"},
      {"remove", 0, 0, "1", "[2]"},
      {"remove", 1, 0, "2", "[1]"},
      {"remove", 2, 0, "ERROR: index 2 out of bounds for array of size 2", "[1, 2]"},
      {"remove", -1, 0, "ERROR: index -1 out of bounds for array of size 2", "[1, 2]"},
      {"range", 0, 0, "[1]", "[2]"},
      {"range", 0, 1, "[1, 2]", "[]"},
      {"range", 1, 1, "[2]", "[1]"},
      {"range", 1, 0, "ERROR: invalid range [1, 0] for array of size 2", "[1, 2]"},
      {"range", 0, 2, "ERROR: invalid range [0, 2] for array of size 2", "[1, 2]"},
      {"range", -1, 1, "ERROR: invalid range [-1, 1] for array of size 2", "[1, 2]"},
      {"insertAll", 1, 0, "None", "[1, 7, 8, 2]"},
      {"insertAll", 2, 0, "None", "[1, 2, 7, 8]"},
      {"insertAll", 3, 0, "ERROR: index 3 out of bounds for array of size 2", "[1, 2]"},
      {"insertAllEmpty", 99, 0, "None", "[1, 2]"},
  };
  for (const Row& r : rows) {
    auto a = ints({1, 2}, 16);
    std::string op = r.op;
    Value result;
    if (op == "insert") result = a->InsertAt(r.x, Value::Integer(r.y));
    if (op == "remove") result = a->RemoveAt(r.x);
    if (op == "range") result = a->RemoveRange(r.x, r.y);
    if (op == "insertAll") result = a->InsertAllAt(r.x, ints({7, 8}).get());
    if (op == "insertAllEmpty") result = a->InsertAllAt(r.x, ints({}).get());
    EXPECT_EQ(result.Inspect(), r.result) << op << " " << r.x << " " << r.y;
    EXPECT_EQ(text(a), r.after) << op << " " << r.x << " " << r.y;
    EXPECT_EQ(a->room(), 16) << op;  // removals never change the room
  }
  auto removed = ints({1, 2, 3})->RemoveRange(0, 1);
  EXPECT_EQ(removed.as<Array>()->room(), 2);
}

TEST(ArrayTest, SearchesUsePrintedForms) {
  auto a = MakeRef<Array>(std::vector<Value>{Value::Integer(2), Value::Float(2.0), MakeString("x"),
                                             MakeArray({Value::Integer(1)})});
  EXPECT_EQ(a->IndexOf(MakeString("2")), 0);
  EXPECT_EQ(a->LastIndexOf(MakeString("2")), 1);
  EXPECT_EQ(a->IndexOf(Value::Float(2.0)), 0);
  EXPECT_EQ(a->IndexOf(MakeString("[1]")), 3);
  EXPECT_EQ(a->IndexOf(MakeString("y")), -1);
  EXPECT_EQ(a->LastIndexOf(NullValue), -1);
  EXPECT_TRUE(
      a->ContainsAll(MakeRef<Array>(std::vector<Value>{MakeString("x"), Value::Integer(2)}).get()));
  EXPECT_FALSE(a->ContainsAll(MakeRef<Array>(std::vector<Value>{MakeString("z")}).get()));
  EXPECT_TRUE(a->ContainsAll(ints({}).get()));
  EXPECT_TRUE(ints({})->ContainsAll(ints({}).get()));
  EXPECT_FALSE(ints({})->ContainsAll(ints({1}).get()));
}

TEST(ArrayTest, ContainsAllAgreesAcrossTheSizeSwitch) {
  for (int n : {50, 150}) {
    auto a = MakeRef<Array>();
    for (int i = 0; i < n; ++i) a->Append(Value::Integer(i));
    EXPECT_TRUE(a->ContainsAll(ints({0, 49, 49, 10}).get())) << n;
    EXPECT_TRUE(
        a->ContainsAll(MakeRef<Array>(std::vector<Value>{MakeString("3"), Value::Float(4)}).get()))
        << n;
    EXPECT_FALSE(a->ContainsAll(ints({0, 1000}).get())) << n;
  }
}

TEST(ArrayTest, WholeArrayOperations) {
  auto a = ints({1, 2, 3, 4});
  a->Reverse();
  EXPECT_EQ(text(a), "[4, 3, 2, 1]");
  auto copy = a->ToArray();
  EXPECT_EQ(copy->room(), 4);
  a->Clear();
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_EQ(a->room(), 4);
  EXPECT_EQ(text(copy), "[4, 3, 2, 1]");

  auto b = ints({1, 2});
  b->AddAll(b.get());
  EXPECT_EQ(text(b), "[1, 2, 1, 2]");
  b->InsertAllAt(1, b.get());
  EXPECT_EQ(text(b), "[1, 1, 2, 1, 2, 2, 1, 2]");
  EXPECT_EQ(b->Size(), 8);
  b->AddAll(nullptr);
  EXPECT_EQ(b->Size(), 8);
}

}  // namespace
}  // namespace morvith::value
