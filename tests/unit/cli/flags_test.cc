/*
 * Feeds argument lists to the command-line parser and checks the switches, string values, leftover
 * arguments and error texts that come back. Each test builds its own App with MakeApp, and no
 * script is run. Parse gives either a result or an error text, so most tests check which one they
 * hold before reading it. The help test compares the printed help with the app's own flag table.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/app.h"

namespace morvith::cli {
namespace {

TEST(Flags, ParsesFormsAndStopsAtTheFirstPositional) {
  App app = MakeApp();
  // The list mixes short and long names, an alias, a value joined with = and a value taken from
  // the next argument. The word x.mrv belongs to --lint, so script.mrv is the first positional;
  // from there on even -x and --y are passed through as arguments.
  auto r = app.Parse({"morvith", "-d", "--ast", "--scan=dir", "--lint", "x.mrv", "--cci",
                      "script.mrv", "-x", "--y", "z"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->Bool("debug"));
  EXPECT_TRUE(r->Bool("ast"));
  EXPECT_TRUE(r->Bool("check-circular-imports"));
  EXPECT_FALSE(r->Bool("repl"));
  EXPECT_EQ(r->String("scan"), "dir");
  EXPECT_EQ(r->String("lint"), "x.mrv");
  EXPECT_EQ(r->args, (std::vector<std::string>{"script.mrv", "-x", "--y", "z"}));
}

TEST(Flags, HelpVersionAndErrors) {
  App app = MakeApp();
  EXPECT_TRUE(app.Parse({"morvith", "-h"})->help);
  EXPECT_TRUE(app.Parse({"morvith", "--version"})->version);
  EXPECT_EQ(app.VersionLine(), "Morvith version 4.6.0\n");
  struct Row {
    std::vector<std::string> argv;
    std::string error;
  };
  // The messages name a flag with one dash however it was typed, so --scan is reported as -scan,
  // and they keep the short name: -v is not turned into version.
  const Row rows[] = {
      {{"morvith", "--compact-errors"}, "flag provided but not defined: -compact-errors"},
      {{"morvith", "--scan"}, "flag needs an argument: -scan"},
      {{"morvith", "--ast=maybe"}, "invalid boolean value \"maybe\" for -ast: parse error"},
      {{"morvith", "-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
  };
  for (const Row& row : rows) {
    auto r = app.Parse(row.argv);
    ASSERT_FALSE(r) << row.argv[1];
    EXPECT_EQ(r.error(), row.error);
  }
  auto off = app.Parse({"morvith", "--debug=false", "f.mrv"});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->Bool("debug"));
  // The framework's own switches are booleans too: switched off, the script runs.
  for (const char* flag : {"--version=false", "-v=0", "--help=false", "-h=F"}) {
    auto r = app.Parse({"morvith", flag, "f.mrv"});
    ASSERT_TRUE(r) << flag;
    EXPECT_FALSE(r->help || r->version) << flag;
    EXPECT_EQ(r->args, std::vector<std::string>{"f.mrv"}) << flag;
  }
  EXPECT_TRUE(app.Parse({"morvith", "--version=true"})->version);
}

TEST(Flags, HelpListsEveryFlagWithItsUsage) {
  App app = MakeApp();
  std::string help = app.Help("morvith");
  // Looping over the app's table means that a newly added flag is covered without a change here.
  for (const FlagDef& f : app.flags) {
    EXPECT_NE(help.find("--" + f.name), std::string::npos) << f.name;
    EXPECT_NE(help.find(f.usage), std::string::npos) << f.name;
  }
  EXPECT_NE(help.find("--check-circular-imports, -cci"), std::string::npos);
  EXPECT_NE(help.find("A simple, interpreted programming language"), std::string::npos);
}

}  // namespace
}  // namespace morvith::cli
