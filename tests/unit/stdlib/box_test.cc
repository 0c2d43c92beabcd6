/*
 * Drives the box module's New, Get and Set through CallModule and checks the (value, error) tuples
 * they answer. One test runs a table of calls, mostly misuse, and compares printed answers; the
 * other follows one box through several handles to show that Set writes into storage they share.
 * To Get, a box is a plain array with exactly one element, so an array built by hand is accepted
 * too.
 */
#include "stdlib/modules/box/box.h"

#include <gtest/gtest.h>

#include "value/collection.h"
#include "value/value.h"
#include "module_test_support.h"

namespace morvith::stdlib::modules::box {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Takes the value half of a (value, error) answer. The cast result is dereferenced unchecked, so
// the argument must be a non-empty tuple.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

TEST(BoxModuleTest, Misuse) {
  Value one = value::MakeArray({Value::Integer(1)});
  Value empty = value::MakeArray({});
  Value two = value::MakeArray({Value::Integer(1), Value::Integer(2)});
  Value map = Value(value::Map::NewMap());
  // An enhanced array holding one element is a collection, not a box.
  Value enhanced = Value(value::MakeRef<value::EnhancedArray>(
      value::MakeRef<value::Array>(std::vector<Value>{Value::Integer(1)})));
  std::vector<Row> rows = {
      {"New", {}, "(None, !box.New requires exactly one argument)"},
      {"New", {one, one}, "(None, !box.New requires exactly one argument)"},
      {"Get", {}, "(None, !box.Get requires exactly one argument (box))"},
      {"Get", {value::MakeString("x")}, "(None, !argument to box.Get must be a box (internal array))"},
      {"Get", {empty}, "(None, !invalid box: expected single element)"},
      {"Get", {two}, "(None, !invalid box: expected single element)"},
      {"Get", {one}, "(1, None)"},
      {"Set", {one}, "(None, !box.Set requires exactly two arguments (box, value))"},
      {"Set", {map, one},
       "(None, !first argument to box.Set must be a box (internal array))"},
      {"Set", {two, one}, "(None, !invalid box: expected single element)"},
      {"Get", {enhanced}, "(None, !argument to box.Get must be a box (internal array))"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(BoxModuleTest, EveryHolderSeesSet) {
  Value shared = value::MakeArray({Value::Integer(0)});
  Value box = First(Call("New", {shared}));
  ASSERT_TRUE(box.isArray());
  // The box holds the very value given, not a copy.
  EXPECT_TRUE(First(Call("Get", {box})).identical(shared));

  // Copying a Value copies the handle, not the array, so a Set through box has to show through
  // alias.
  Value alias = box;
  EXPECT_EQ(Show(Call("Set", {box, value::MakeString("x")})), "(None, None)");
  EXPECT_EQ(Show(Call("Get", {alias})), "(\"x\", None)");
  // Set overwrites the single slot; appending would make the array an invalid box.
  EXPECT_EQ(box.as<value::Array>()->Size(), 1);

  // None can be boxed; Get then answers (None, None).
  Value none = First(Call("New", {value::NullValue}));
  EXPECT_EQ(Show(Call("Get", {none})), "(None, None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::box
