// The flags module table and its declaring, reading and resetting builtins.
#include "stdlib/modules/flags/flags.h"

#include "stdlib/library.h"
#include "stdlib/modules/flags/flag_state.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::flags {
namespace {

using value::MakeString;
using value::NullValue;

// Serves as both the kind test and the access: the result is nullptr for any other kind. The
// pointer refers to the string held by v, so v must outlive its use.
const value::String* str(const Value& v) { return v.as<value::String>(); }

// Whether declaring `name` under `parent` would make a command its own ancestor.
bool makesCycle(const FlagState& state, const std::string& parent, const std::string& name) {
  // Climbs from parent to the top level and looks for name on the way. With test below build,
  // placing build under test goes test, then build, and finds it. A command placed under itself is
  // found at the first step, and an empty parent never enters the loop. The climb ends because
  // this check has kept the existing chains free of cycles.
  for (std::string at = parent; !at.empty();) {
    if (at == name) return true;
    auto it = state.commands.find(at);
    if (it == state.commands.end()) return false;
    at = it->second.parent;
  }
  return false;
}

// Stores a command whose arguments are already checked; the caller holds StateLock. Commands are
// keyed by name alone, so declaring test under a and later under b leaves one test, below b. Its
// scope is kept in that case, along with the flags declared in it.
void declareCommand(FlagState& state, CommandDef def) {
  if (!def.alias.empty()) state.commandAliases[def.alias] = def.name;
  state.scope(def.name);
  // The key is a separate copy, so it does not depend on def once the strings are moved out.
  std::string name = def.name;
  state.commands[name] = std::move(def);
}

Value Command(Args args) {
  if (args.size() != 2 && args.size() != 3) return Fail(RequiresEither("flags.Command", 2, 3));
  if (!str(args[0]) || !str(args[1])) return Fail("arguments must be (string, string [, string])");
  if (args.size() == 3 && !str(args[2])) return Fail("alias must be string");
  std::lock_guard lock(StateLock());
  // CommandDef takes name, alias, usage and parent, while the script gives usage before alias;
  // hence args[2] comes before args[1]. The empty parent makes the command top-level.
  declareCommand(State(), CommandDef{std::string(str(args[0])->view()),
                                     args.size() == 3 ? std::string(str(args[2])->view()) : "",
                                     std::string(str(args[1])->view()), ""});
  return Ok(NullValue);
}

Value Subcommand(Args args) {
  if (args.size() != 3 && args.size() != 4) return Fail(RequiresEither("flags.Subcommand", 3, 4));
  if (!str(args[0]) || !str(args[1]) || !str(args[2])) {
    return Fail("arguments must be (string, string, string [, string])");
  }
  std::string parent(str(args[0])->view());
  std::string name(str(args[1])->view());
  std::lock_guard lock(StateLock());
  FlagState& state = State();
  // An empty parent means a top-level command, as with Command. Any other parent has to be
  // declared already, and by its name: aliases are not looked up here.
  if (!parent.empty() && !state.commands.contains(parent)) return Fail("unknown parent command");
  if (args.size() == 4 && !str(args[3])) return Fail("alias must be string");
  // A command may not end up below itself: walking its parents would never end.
  if (makesCycle(state, parent, name)) {
    return Fail("circular parent command: " + name + " cannot be placed under " + parent);
  }
  declareCommand(state, CommandDef{name, args.size() == 4 ? std::string(str(args[3])->view()) : "",
                                   std::string(str(args[2])->view()), parent});
  return Ok(NullValue);
}

Value Reset(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("flags.Reset"));
  std::lock_guard lock(StateLock());
  // Replaces the whole state, including handler tags and the selected path, so new flags go to the
  // global scope again. A script that still holds an array from Args keeps it, since the new state
  // starts with an array of its own.
  State() = FlagState();
  return Ok(NullValue);
}

// String, Bool and Int: the default is checked by `isDefault` and stored by `setDefault`.
template <class IsDefault, class SetDefault>
Value declareFlag(Args args, std::string_view fn, FlagType type, std::string_view kinds,
                  IsDefault isDefault, SetDefault setDefault) {
  if (args.size() != 3 && args.size() != 4) return Fail(RequiresEither(fn, 3, 4));
  if (!str(args[0]) || !isDefault(args[1]) || !str(args[2])) {
    return Fail("arguments must be " + std::string(kinds));
  }
  if (args.size() == 4 && !str(args[3])) return Fail("alias must be string");
  FlagDef def;
  def.name = std::string(str(args[0])->view());
  def.alias = args.size() == 4 ? std::string(str(args[3])->view()) : "";
  def.type = type;
  def.usage = std::string(str(args[2])->view());
  // The value starts out equal to the default with seen false, so the getters work before any
  // parse. Declaring the same flag again in the same scope puts the new default back in place.
  FlagValue value;
  setDefault(def, value, args[1]);
  std::lock_guard lock(StateLock());
  FlagState& state = State();
  // The target scope depends on the last parse. Before any parse a flag goes to the global scope
  // ""; after Parse(["build", "test"]) it goes to the scope of test.
  Scope& scope = state.scope(state.currentScope());
  if (!def.alias.empty()) scope.aliases[def.alias] = def.name;
  // values and defs must hold the same names, because parsing and the getters find a flag in defs
  // and then read values under that key. The def is stored last since its strings are moved out
  // there.
  scope.values[def.name] = value;
  scope.defs[def.name] = std::move(def);
  return Ok(NullValue);
}

// In this namespace String is this builtin, which is why the string type is written value::String
// throughout.
Value String(Args args) {
  return declareFlag(
      args, "flags.String", FlagType::kString, "(string, string, string [, string])",
      [](const Value& v) { return v.isString(); },
      [](FlagDef& d, FlagValue& v, const Value& x) {
        // isDefault has already accepted x, so str cannot return nullptr here.
        d.defaultS = v.s = std::string(str(x)->view());
      });
}

Value Bool(Args args) {
  return declareFlag(
      args, "flags.Bool", FlagType::kBool, "(string, bool, string [, string])",
      [](const Value& v) { return v.isBoolean(); },
      [](FlagDef& d, FlagValue& v, const Value& x) { d.defaultB = v.b = x.asBoolean(); });
}

Value Int(Args args) {
  return declareFlag(
      args, "flags.Int", FlagType::kInt, "(string, int, string [, string])",
      [](const Value& v) { return v.isInteger(); },
      [](FlagDef& d, FlagValue& v, const Value& x) { d.defaultI = v.i = x.asInteger(); });
}

Value Handle(Args args) {
  if (args.size() != 2) return Fail("flags.Handle requires (path array, tag)");
  const auto* path = args[0].as<value::Array>();
  if (!path) return Fail("path must be array of strings");
  // The whole path is checked before the lock is taken, so a bad element leaves the tags as they
  // were.
  value::ElementsView elements(*path);
  std::vector<std::string> names;
  for (const Value& v : elements) {
    if (!str(v)) return Fail("path must be array of strings");
    names.emplace_back(str(v)->view());
  }
  std::lock_guard lock(StateLock());
  // The names are not compared with the declared commands, so a path may be tagged before it
  // exists. Run looks up real names, never aliases, so the path must use those too. An empty array
  // gives the key "", which is the one Run uses when no command was selected.
  State().handlerTags[PathKey(names)] = args[1];
  return Ok(NullValue);
}

// GetString, GetBool and GetInt.
template <class Read>
Value getFlag(Args args, std::string_view fn, FlagType type, std::string_view notOfKind,
              Read read) {
  if (args.size() != 1) return Fail(Requires(fn, 1, "name string"));
  const auto* name = str(args[0]);
  if (!name) return Fail(ArgumentMustBe(fn, "string"));
  std::lock_guard lock(StateLock());
  FlagState& state = State();
  // The search goes from the deepest selected command up to the global scope. If both build and
  // the global scope declare verbose, build's flag answers while build is selected.
  auto found = state.lookupFlag(name->view());
  if (!found) return Fail("unknown flag: --" + std::string(name->view()));
  Scope& scope = state.scope(found->scope);
  // Checked on the nearest match only: a flag of another type in a nearer scope hides a global one
  // with the right type, and the call fails.
  if (scope.defs.at(found->name).type != type) {
    return Fail("flag --" + std::string(name->view()) + " is not " + std::string(notOfKind));
  }
  // Gives the declared default for as long as no parse has set the flag.
  return Ok(read(scope.values[found->name]));
}

Value GetString(Args args) {
  return getFlag(args, "flags.GetString", FlagType::kString, "a string",
                 [](const FlagValue& v) { return MakeString(v.s); });
}

Value GetBool(Args args) {
  return getFlag(args, "flags.GetBool", FlagType::kBool, "a bool",
                 [](const FlagValue& v) { return Value::Boolean(v.b); });
}

Value GetInt(Args args) {
  return getFlag(args, "flags.GetInt", FlagType::kInt, "an int",
                 [](const FlagValue& v) { return Value::Integer(v.i); });
}

// Builds a new array on each call, so a script that changes the result does not touch
// selectedPath. The caller holds StateLock.
Value selectedArray(const FlagState& state) {
  std::vector<Value> names;
  for (const std::string& n : state.selectedPath) names.push_back(MakeString(n));
  return value::MakeArray(std::move(names));
}

Value ArgsFn(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("flags.Args"));
  std::lock_guard lock(StateLock());
  // The stored list itself: a change a script makes to it shows until the next parse.
  return Ok(Value(State().positional));
}

Value Selected(Args args) {
  if (!args.empty()) return Fail(TakesNoArguments("flags.Selected"));
  std::lock_guard lock(StateLock());
  return Ok(selectedArray(State()));
}

// The elements of the array argument, checked as Parse and Run check it.
std::optional<std::vector<Value>> arrayArgument(Args args, std::string_view fn,
                                                std::string_view params, std::string& error) {
  // An empty result means error has been filled in; otherwise error is left alone.
  if (args.size() != 1) {
    error = Requires(fn, 1, params);
    return std::nullopt;
  }
  const auto* list = args[0].as<value::Array>();
  if (!list) {
    error = ArgumentMustBe(fn, "array");
    return std::nullopt;
  }
  // The parse gets its own vector of elements, taken before StateLock is locked, so it does not
  // read the script's array while it holds the lock.
  return value::SnapshotElements(*list);
}

Value Parse(Args args) {
  std::string error;
  auto elements = arrayArgument(args, "flags.Parse", "args array", error);
  if (!elements) return Fail(error);
  std::lock_guard lock(StateLock());
  // DoParse replaces the selection and the positional list before it reads any flag. After a
  // failure they hold the new, partial result, and flags ahead of the bad one already have their
  // new values.
  if (auto failed = DoParse(State(), *elements)) return Fail(*failed);
  return Ok(NullValue);
}

Value Run(Args args) {
  std::string error;
  auto elements = arrayArgument(args, "flags.Run", "argv array", error);
  if (!elements) return Fail(error, 3);
  std::lock_guard lock(StateLock());
  FlagState& state = State();
  if (auto failed = DoParse(state, *elements)) return Fail(*failed, 3);
  // The path must match in full: with build and test selected, a tag for build alone is not used.
  // A path without a tag is no failure and gives null in the third place.
  auto tag = state.handlerTags.find(PathKey(state.selectedPath));
  Value tagValue = tag == state.handlerTags.end() ? NullValue : tag->second;
  // The first array is a fresh copy of the path, while the second is the stored positional list
  // itself, the same one Args returns. The last place is the error, null on success.
  return Value(
      value::Tuple::Make({selectedArray(state), Value(state.positional), tagValue, NullValue}));
}

}  // namespace

// Allocated once and never deleted, so the mutex remains usable while the process shuts down. The
// builtins lock it before they touch State().
std::mutex& StateLock() {
  static auto* mu = new std::mutex();
  return *mu;
}

// Lives as long as the process, like the lock. The reference stays valid across Reset, which
// assigns to the object and does not replace it.
FlagState& State() {
  static auto* state = new FlagState();
  return *state;
}

value::Ref<value::Module> Module() {
  // Covers entries whose help is a summary and a syntax line; Parse also has notes, so it builds
  // its Help directly.
  auto h = [](std::string_view name, std::string_view summary, std::string_view syntax) {
    return Help(name, summary).Syntax(syntax).str();
  };
  // Each entry ties a script name to its help and its function. The names agree except for Args,
  // which maps to ArgsFn because Args is already the type of the argument list.
  return MakeModule(
      "flags",
      {
          {"Command",
           h("Command", "declares a top-level command.",
             "flags.Command(name string, usage string, alias string?) (None, error)"),
           Command},
          {"Subcommand",
           h("Subcommand", "declares a command below another one (\"\" for a top-level one).",
             "flags.Subcommand(parent string, name string, usage string, alias string?) "
             "(None, error)"),
           Subcommand},
          {"Reset",
           h("Reset", "forgets every declaration, value and parse result.",
             "flags.Reset() (None, error)"),
           Reset},
          {"String",
           h("String", "declares a string flag in the current command's scope.",
             "flags.String(name string, default string, usage string, alias string?) "
             "(None, error)"),
           String},
          {"Bool",
           h("Bool", "declares a bool flag in the current command's scope.",
             "flags.Bool(name string, default bool, usage string, alias string?) "
             "(None, error)"),
           Bool},
          {"Int",
           h("Int", "declares an int flag in the current command's scope.",
             "flags.Int(name string, default int, usage string, alias string?) "
             "(None, error)"),
           Int},
          {"Parse",
           Help("Parse", "selects commands and sets flags from an argument array.")
               .Syntax("flags.Parse(args array) (None, error)")
               .Section("Notes",
                        {"- commands first, each a child of the one before: build test",
                         "- long flags: --name value, --name=value; a bool flag alone is true",
                         "- short flags by alias: -n value, -n=value",
                         "- everything after -- is positional"}),
           Parse},
          {"Handle",
           h("Handle", "tags a command path; Run returns the tag of the selected path.",
             "flags.Handle(path array, tag any) (None, error)"),
           Handle},
          {"Run",
           h("Run",
             "parses and returns the selected path, the positional arguments and "
             "the path's tag.",
             "flags.Run(argv array) (array, array, any, error)"),
           Run},
          {"GetString",
           h("GetString", "returns a string flag's value.",
             "flags.GetString(name string) (string, error)"),
           GetString},
          {"GetBool",
           h("GetBool", "returns a bool flag's value.", "flags.GetBool(name string) (bool, error)"),
           GetBool},
          {"GetInt",
           h("GetInt", "returns an int flag's value.", "flags.GetInt(name string) (int, error)"),
           GetInt},
          {"Args",
           h("Args", "returns the positional arguments of the last parse.",
             "flags.Args() (array, error)"),
           ArgsFn},
          {"Selected",
           h("Selected", "returns the command path of the last parse.",
             "flags.Selected() (array, error)"),
           Selected},
      });
}

}  // namespace morvith::stdlib::modules::flags
