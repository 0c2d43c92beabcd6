/*
 * Builds the script module that makes error values, either from a fixed message or from a format
 * and its arguments. Module() ties each builtin to its name and help text in one table. Both
 * builtins check the argument count first, then the type of the first argument, and only then
 * create the value. They keep no state between calls.
 */
#include "stdlib/modules/errors/errors.h"

#include "stdlib/library.h"
#include "stdlib/modules/fmt/format_args.h"

namespace morvith::stdlib::modules::errors {
namespace {

// Both functions put the error they make in the value slot; misuse comes back in the error slot.

Value New(Args args) {
  if (args.size() != 1) return Fail(WrongNumber(args.size(), 1));
  const auto* s = args[0].as<value::String>();
  if (!s) return Fail(ArgumentMustBeGot("errors.New", "STRING", args[0]));
  return Ok(value::MakeErrorValue(std::string(s->view())));
}

Value Errorf(Args args) {
  // The count check has to come before args[0] is read, since an empty span has no first element.
  if (args.empty()) return Fail(WrongNumber(0, 1, /*atLeast=*/true));
  const auto* format = args[0].as<value::String>();
  if (!format) return Fail(PositionMustBeGot(1, "errors.Errorf", "STRING", args[0]));
  // Everything after the format is passed on as the values for its verbs; with a format alone that
  // span is empty. For errors.Errorf("file %s not found", name) it holds just name.
  return Ok(value::MakeErrorValue(
      fmt::FormatArgs(format->view(), args.subspan(1), fmt::FloatArgs::kText)));
}

}  // namespace

value::Ref<value::Module> Module() {
  return MakeModule(
      "errors",
      {
          {"New",
           Help("New", "creates a new error value with the given message.")
               .Syntax("errors.New(message string) (error, error)")
               .Section("Parameters", {"message string - the error message"})
               .Section("Returns", {"error - the new error value", kErrorReturnLine})
               .Section("Example", {"err, _ := errors.New(\"something went wrong\")"}),
           New},
          {"Errorf",
           Help("Errorf", "creates a new error value with a formatted message.")
               .Syntax("errors.Errorf(format string, args...) (error, error)")
               .Section("Parameters", {"format string - the format string",
                                       "args... any - values for the format verbs"})
               .Section("Returns", {"error - the new error value", kErrorReturnLine})
               .Section("Example", {"err, _ := errors.Errorf(\"file %s not found\", name)"}),
           Errorf},
      });
}

}  // namespace morvith::stdlib::modules::errors
