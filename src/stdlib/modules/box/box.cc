/*
 * Makes, reads and replaces a cell held in an array. New builds the array, and Get and Set test
 * its size and touch its element under one access guard, so no other task can change it between
 * the two steps. Their answers are built after the guard is gone.
 */
#include "stdlib/modules/box/box.h"

#include <utility>

#include "stdlib/library.h"
#include "value/concurrency.h"

namespace morvith::stdlib::modules::box {
namespace {

using value::NullValue;

// A box has no type of its own: Get and Set accept any array with exactly one element, so
// box.Get([7]) answers 7.
constexpr std::string_view kNotABox = "a box (internal array)";
constexpr std::string_view kInvalidBox = "invalid box: expected single element";

Value New(Args args) {
  if (args.size() != 1) return Fail(Requires("box.New", 1));
  // The very value given is boxed, not a copy.
  return Ok(value::MakeArray({args[0]}));
}

Value Get(Args args) {
  if (args.size() != 1) return Fail(Requires("box.Get", 1, "box"));
  const auto* box = args[0].as<value::Array>();
  if (!box) return Fail(ArgumentMustBe("box.Get", kNotABox));
  // Declared outside the block so that the result outlives the guard.
  Value held;
  bool valid;
  {
    value::ReadAccess access(*box);  // a task may change the box meanwhile
    valid = box->Size() == 1;
    if (valid) held = box->Elements()[0];
  }
  if (!valid) return Fail(std::string(kInvalidBox));
  return Ok(std::move(held));
}

Value Set(Args args) {
  if (args.size() != 2) return Fail(Requires("box.Set", 2, "box, value"));
  auto* box = args[0].as<value::Array>();
  if (!box) return Fail(PositionMustBe(1, "box.Set", kNotABox));
  // A local copy, because the swap needs a value it can overwrite. When the size is wrong nothing
  // is swapped and the box stays as it was.
  Value v = args[1];
  bool valid;
  {
    value::WriteAccess access(*box);
    valid = box->Size() == 1;
    // The replaced value is released by `v` after the lock, never inside it.
    if (valid) std::swap(box->Elements()[0], v);
  }
  if (!valid) return Fail(std::string(kInvalidBox));
  return Ok(NullValue);
}

}  // namespace

value::Ref<value::Module> Module() {
  return MakeModule(
      "box",
      {
          {"New", Help("New", "wraps a value in a new box.").Syntax("box.New(value) (box, error)"),
           New},
          {"Get",
           Help("Get", "returns the value held by a box.").Syntax("box.Get(b box) (value, error)"),
           Get},
          {"Set",
           Help("Set", "replaces the value held by a box.")
               .Syntax("box.Set(b box, value) (None, error)"),
           Set},
      });
}

}  // namespace morvith::stdlib::modules::box
