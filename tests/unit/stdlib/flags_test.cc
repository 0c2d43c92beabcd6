/*
 * Calls the flags module's functions by name and compares the printed results with expected
 * strings. The module keeps state between calls: declared commands and flags, the selected command
 * path, positional arguments, flag values and handler tags. A flag declaration lands in the scope
 * of whatever the last parse selected, so the order of Command, Parse, String and Int calls
 * decides which flags a command line can reach. The fixture rebuilds that state before a test, and
 * tables whose rows look at flag values rebuild it before each row.
 */
#include "stdlib/modules/flags/flags.h"

#include <gtest/gtest.h>

#include "module_test_support.h"

namespace morvith::stdlib::modules::flags {
namespace {

using namespace test_support;

Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Parses the words (an Integer where a word is a number in braces) and shows what came out:
// the error, or the path, the positional arguments and the flags named in `show`.
std::string Parse(std::vector<Value> words, std::vector<std::string_view> show) {
  // The words travel as one array argument. A successful Parse returns (None, None), so any other
  // text is the error and goes back as it is, without the state a failed parse left behind.
  Value r = Call("Parse", {A(std::move(words))});
  std::string out = Show(r);
  if (out != "(None, None)") return out;
  out = "(" + Show((*Call("Selected", {}).as<value::Tuple>())[0]) + ", " +
        Show((*Call("Args", {}).as<value::Tuple>())[0]) + ")";
  for (std::string_view name : show) {
    // The kind of a flag is not known here, so all three getters are tried. A getter of the wrong
    // kind, or a name out of scope, puts an error in slot 1 and adds nothing. That is why the row
    // with "--" first expects no out= part.
    for (std::string_view getter : {"GetString", "GetBool", "GetInt"}) {
      Value v = Call(getter, {S(name)});
      if ((*v.as<value::Tuple>())[1].isNull()) out += " " + std::string(name) + "=" + Show(v);
    }
  }
  return out;
}

// The declarations of the parser's examples: a command build (alias b) with a subcommand
// test, a global bool verbose (alias v), and, declared while build is selected, a string out
// (alias o) and an int jobs.
class FlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // Every table row starts from these declarations and their defaults.
  static void Fresh() {
    // The state lives outside the fixture object, so it must be cleared before the declarations
    // are made again.
    Call("Reset", {});
    Call("Command", {S("build"), S("Build it"), S("b")});
    Call("Subcommand", {S("build"), S("test"), S("Test it")});
    Call("Bool", {S("verbose"), B(false), S("Talk more"), S("v")});
    // Selecting build puts the next two declarations in its scope. Without this parse, out and
    // jobs would be global and "--out x" in BadValues would be accepted. Build also stays selected
    // when Fresh returns, which Misuse relies on.
    Call("Parse", {A({S("build")})});
    Call("String", {S("out"), S("dist0"), S("Output"), S("o")});
    Call("Int", {S("jobs"), I(1), S("Jobs")});
  }
};

TEST_F(FlagsTest, CommandsAndPositionals) {
  struct Case {
    std::vector<Value> words;
    std::string want;
  };
  // Commands are matched by position in the tree: test alone is a positional because it exists
  // only under build, and a second build is one because build has no such subcommand. A positional
  // before a command does not stop the search, as file1 shows. The first "--" is dropped and ends
  // the matching, so a later "--" is kept. A lone "-" and a non-string word are positionals.
  std::vector<Case> cases = {
      {{S("build"), S("--out"), S("dist"), S("file")},
       "([\"build\"], [\"file\"]) out=(\"dist\", None)"},
      {{S("b"), S("test"), S("-o"), S("x")}, "([\"build\", \"test\"], []) out=(\"x\", None)"},
      {{S("file1"), S("build"), S("file2")},
       "([\"build\"], [\"file1\", \"file2\"]) out=(\"dist0\", None)"},
      {{S("--"), S("build"), S("--")}, "([], [\"build\", \"--\"])"},
      {{S("build"), S("build")}, "([\"build\"], [\"build\"]) out=(\"dist0\", None)"},
      {{S("test")}, "([], [\"test\"])"},
      {{S("-"), I(7), S("build")}, "([\"build\"], [\"-\", 7]) out=(\"dist0\", None)"},
  };
  for (const Case& c : cases) {
    // Flag values outlive a parse. Without this, out would still be "x" from the second row when
    // the third expects the default "dist0".
    Fresh();
    EXPECT_EQ(Parse(c.words, {"out"}), c.want);
  }
}

TEST_F(FlagsTest, ValueKinds) {
  struct Case {
    std::vector<Value> words;
    std::string_view flag;
    std::string want;
  };
  // A bool does not take the next word, so file stays positional after --verbose, while a string
  // or int flag takes it even when it starts with dashes. An empty value depends on the form:
  // "--verbose=" gives false but "-v=" gives true, and "--out=" is an empty string, not a missing
  // value. The last row is the smallest 64-bit integer.
  std::vector<Case> cases = {
      {{S("--verbose=no")}, "verbose", "([], []) verbose=(false, None)"},
      {{S("--verbose=YES")}, "verbose", "([], []) verbose=(true, None)"},
      {{S("-v=1")}, "verbose", "([], []) verbose=(true, None)"},
      {{S("--verbose=")}, "verbose", "([], []) verbose=(false, None)"},
      {{S("-v=")}, "verbose", "([], []) verbose=(true, None)"},
      {{S("--verbose"), S("file")}, "verbose", "([], [\"file\"]) verbose=(true, None)"},
      {{}, "verbose", "([], []) verbose=(false, None)"},
      {{S("build")}, "out", "([\"build\"], []) out=(\"dist0\", None)"},
      {{S("build"), S("--out=")}, "out", "([\"build\"], []) out=(\"\", None)"},
      {{S("build"), S("--out"), S("--verbose")},
       "out",
       "([\"build\"], []) out=(\"--verbose\", None)"},
      // The value after a flag is taken even when the first pass took it as a command.
      {{S("build"), S("--out"), S("test")},
       "out",
       "([\"build\", \"test\"], []) out=(\"test\", None)"},
      {{S("build"), S("--jobs"), S("5")}, "jobs", "([\"build\"], []) jobs=(5, None)"},
      {{S("build"), S("--jobs=-3")}, "jobs", "([\"build\"], []) jobs=(-3, None)"},
      {{S("build"), S("--jobs"), S("-3")}, "jobs", "([\"build\"], []) jobs=(-3, None)"},
      {{S("build"), S("--jobs=-9223372036854775808")},
       "jobs",
       "([\"build\"], []) jobs=(-9223372036854775808, None)"},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Parse(c.words, {c.flag}), c.want);
  }
}

TEST_F(FlagsTest, BadValues) {
  // Errors name the flag as it was written, -o or --out, without the "=value" part. A word that is
  // not a string cannot serve as a value, so --out followed by the integer 3 counts as missing.
  // These rows run without Fresh because the selection comes from each call's own words.
  std::vector<std::pair<std::vector<Value>, std::string>> cases = {
      {{S("build"), S("--jobs=")}, "(None, !invalid int for --jobs)"},
      {{S("build"), S("--jobs"), S("12x")}, "(None, !invalid int for --jobs)"},
      {{S("build"), S("--jobs"), S("+5")}, "(None, !invalid int for --jobs)"},
      // Out of range is refused, not wrapped.
      {{S("build"), S("--jobs"), S("9223372036854775808")}, "(None, !invalid int for --jobs)"},
      {{S("build"), S("--jobs=-9223372036854775809")}, "(None, !invalid int for --jobs)"},
      {{S("build"), S("--out")}, "(None, !missing value for --out)"},
      {{S("build"), S("--out"), I(3)}, "(None, !missing value for --out)"},
      {{S("build"), S("-o")}, "(None, !missing value for -o)"},
      {{S("-5")}, "(None, !unknown flag: -5)"},
      {{S("--nope=1")}, "(None, !unknown flag: --nope)"},
      // Flags of a command cannot be reached while it is not selected.
      {{S("--out"), S("x")}, "(None, !unknown flag: --out)"},
  };
  for (const auto& [words, want] : cases) EXPECT_EQ(Parse(words, {}), want);
  // A failed parse keeps what it did before the failure; a later parse keeps flag values.
  EXPECT_EQ(Parse({S("build"), S("--jobs"), S("4"), S("pos"), S("--out")}, {}),
            "(None, !missing value for --out)");
  // The helper returned at the error, so the state is read directly: build and pos were stored
  // before --out ran out of words.
  EXPECT_EQ(Show(Call("Selected", {})), "([\"build\"], None)");
  EXPECT_EQ(Show(Call("Args", {})), "([\"pos\"], None)");
  // The default of jobs is 1, so 4 shows that the value survived both the failed parse and the one
  // after it.
  EXPECT_EQ(Parse({S("build")}, {"jobs"}), "([\"build\"], []) jobs=(4, None)");
}

TEST_F(FlagsTest, ScopesAndRedeclaration) {
  // A global out, then one in build's scope: the nearest scope wins.
  Call("Reset", {});
  Call("Command", {S("build"), S("")});
  // Nothing is selected after Reset, so this out is global. The parse below selects build, which
  // gives the second out a scope of its own instead of replacing this one.
  Call("String", {S("out"), S("one"), S("")});
  Call("Parse", {A({S("build")})});
  Call("String", {S("out"), S("two"), S("")});
  EXPECT_EQ(Show(Call("GetString", {S("out")})), "(\"two\", None)");
  // Parsing no words deselects build, and the getter falls back to the global out.
  Call("Parse", {A({})});
  EXPECT_EQ(Show(Call("GetString", {S("out")})), "(\"one\", None)");
  // Declaring again resets the value to the new default.
  Call("Parse", {A({S("--out"), S("set")})});
  EXPECT_EQ(Show(Call("GetString", {S("out")})), "(\"set\", None)");
  // The last parse selected no command, so this replaces the global out, not the one under build.
  Call("String", {S("out"), S("again"), S("")});
  EXPECT_EQ(Show(Call("GetString", {S("out")})), "(\"again\", None)");
  // Two declarations with two aliases: either alias selects the command.
  Call("Command", {S("deploy"), S(""), S("d")});
  // The second declaration adds its alias and keeps the first; both report the full name deploy.
  Call("Command", {S("deploy"), S(""), S("dep")});
  EXPECT_EQ(Parse({S("d")}, {}), "([\"deploy\"], [])");
  EXPECT_EQ(Parse({S("dep")}, {}), "([\"deploy\"], [])");
}

TEST_F(FlagsTest, HandlersAndRun) {
  Value tag = S("build-handler");
  Call("Handle", {A({S("build")}), tag});
  // An empty path registers the tag for a command line that selects nothing. The tag 0 can be told
  // from None, which means no handler.
  Call("Handle", {A({}), I(0)});
  // Run returns four slots: path, positionals, tag and error. The alias b finds the handler
  // registered under the full name build.
  Value r = Call("Run", {A({S("b"), S("x")})});
  EXPECT_EQ(Show(r), "([\"build\"], [\"x\"], \"build-handler\", None)");
  // The tag comes back as the same object, not as an equal copy.
  EXPECT_TRUE((*r.as<value::Tuple>())[2].identical(tag));
  EXPECT_EQ(Show(Call("Run", {A({})})), "([], [], 0, None)");
  // The path must match in full: build's handler is not used for build test, which has none of its
  // own.
  EXPECT_EQ(Show(Call("Run", {A({S("build"), S("test")})})),
            "([\"build\", \"test\"], [], None, None)");
  EXPECT_EQ(Show(Call("Run", {A({S("--bad")})})), "(None, None, None, !unknown flag: --bad)");
  EXPECT_EQ(Show(Call("Run", {S("x")})),
            "(None, None, None, !argument to flags.Run must be array)");
  // Args hands out the stored list: a change shows until the next parse.
  Call("Parse", {A({S("a")})});
  Value args = (*Call("Args", {}).as<value::Tuple>())[0];
  args.as<value::Array>()->Elements()[0] = S("changed");
  EXPECT_EQ(Show(Call("Args", {})), "([\"changed\"], None)");
  // A new parse stores a new list, so the write made through the old one no longer shows.
  Call("Parse", {A({S("a")})});
  EXPECT_EQ(Show(Call("Args", {})), "([\"a\"], None)");
}

TEST_F(FlagsTest, CircularParentsAreRefused) {
  // Fresh already placed test under build, so the reverse link would close a loop. A command as
  // its own parent, below, is the shortest such loop.
  EXPECT_EQ(Show(Call("Subcommand", {S("test"), S("build"), S("")})),
            "(None, !circular parent command: build cannot be placed under test)");
  EXPECT_EQ(Show(Call("Subcommand", {S("build"), S("build"), S("")})),
            "(None, !circular parent command: build cannot be placed under build)");
  // Nothing changed: the scope walk from test still ends.
  EXPECT_EQ(Parse({S("build"), S("test"), S("--out"), S("o")}, {"out"}),
            "([\"build\", \"test\"], []) out=(\"o\", None)");
}

TEST_F(FlagsTest, Misuse) {
  // The getter rows for jobs and out need build selected: otherwise they would report an unknown
  // flag instead of a wrong kind. So a Reset with a bad argument must leave the selection alone,
  // and so must the refused Parse and Run rows. Values are not converted: 1.0 is no int and "true"
  // is no bool. An empty parent name puts a subcommand at the top level, the one row here that
  // succeeds.
  std::vector<Row> rows = {
      {"Command", {S("a")}, "(None, !flags.Command requires 2 or 3 arguments)"},
      {"Command", {S("a"), I(1)}, "(None, !arguments must be (string, string [, string]))"},
      {"Command", {S("a"), S("u"), I(1)}, "(None, !alias must be string)"},
      {"Subcommand", {S("a"), S("b")}, "(None, !flags.Subcommand requires 3 or 4 arguments)"},
      {"Subcommand", {S("nope"), S("b"), S("u")}, "(None, !unknown parent command)"},
      {"Subcommand", {S(""), S("top"), S("u")}, "(None, None)"},
      {"Subcommand",
       {S("a"), I(1), S("u")},
       "(None, !arguments must be (string, string, string [, string]))"},
      {"Reset", {I(1)}, "(None, !flags.Reset takes no arguments)"},
      {"String", {S("a"), S("b")}, "(None, !flags.String requires 3 or 4 arguments)"},
      {"Bool",
       {S("a"), S("true"), S("u")},
       "(None, !arguments must be (string, bool, string [, string]))"},
      {"Int",
       {S("a"), F(1.0), S("u")},
       "(None, !arguments must be (string, int, string [, string]))"},
      {"Int", {S("a"), I(1), S("u"), B(true)}, "(None, !alias must be string)"},
      {"Handle", {A({})}, "(None, !flags.Handle requires (path array, tag))"},
      {"Handle", {A({S("a"), I(1)}), N}, "(None, !path must be array of strings)"},
      {"GetString", {}, "(None, !flags.GetString requires exactly one argument (name string))"},
      {"GetInt", {I(1)}, "(None, !argument to flags.GetInt must be string)"},
      {"GetString", {S("nothing")}, "(None, !unknown flag: --nothing)"},
      {"GetString", {S("verbose")}, "(None, !flag --verbose is not a string)"},
      {"GetBool", {S("jobs")}, "(None, !flag --jobs is not a bool)"},
      {"GetInt", {S("out")}, "(None, !flag --out is not an int)"},
      {"Parse", {}, "(None, !flags.Parse requires exactly one argument (args array))"},
      {"Parse", {S("x")}, "(None, !argument to flags.Parse must be array)"},
      {"Run", {}, "(None, None, None, !flags.Run requires exactly one argument (argv array))"},
      {"Args", {I(1)}, "(None, !flags.Args takes no arguments)"},
      {"Selected", {I(1)}, "(None, !flags.Selected takes no arguments)"},
  };
  ExpectRows(rows, Call, Show);
  // The failed Reset cleared nothing.
  EXPECT_EQ(Show(Call("Selected", {})), "([\"build\"], None)");
  // After a proper Reset both getters give an empty list, not None.
  Call("Reset", {});
  EXPECT_EQ(Show(Call("Selected", {})), "([], None)");
  EXPECT_EQ(Show(Call("Args", {})), "([], None)");
}

}  // namespace
}  // namespace morvith::stdlib::modules::flags
