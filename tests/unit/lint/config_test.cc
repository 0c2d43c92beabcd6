/*
 * Checks how a TOML lint configuration is loaded, validated and searched for, and which paths its
 * ignore patterns hide. Loading has two stages with different messages: a value of the wrong kind
 * for a known setting fails while parsing, and a value out of range fails in validation, which
 * reports the first problem it meets. The default lookup goes through candidate files and ends at
 * a built-in configuration. Relative file names resolve inside a ScratchDir, so each test creates
 * one before it writes files.
 */
#include "lint/config.h"

#include <gtest/gtest.h>

#include "lint/ignore_match.h"
#include "lint_support.h"

namespace morvith::lint {
namespace {

using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string kFormatting = "[formatting]\nindent-size = 4\nmax-line-length = 100\n";

TEST(ConfigLoad, ParsesChecksAndReportsCauses) {
  ScratchDir dir;
  struct Row {
    std::string toml;
    std::string message;  // "" for success
    std::string cause;    // expected cause text (a prefix for parser errors)
  };
  // Formatting is checked before rules, so a file without a [formatting] section fails on an
  // indent-size of 0 even if its rules are in order. A rule needs a severity, in either letter
  // case, but not an enabled key. Option numbers keep their TOML kind: 4.0 is no integer for
  // indent-size, and 1 is no float for confidence-threshold, while 1.0 is accepted.
  const Row rows[] = {
      {kFormatting, "", ""},
      {"[rules.line-length]\nenabled = true\nseverity = \"warning\"\n", "invalid configuration",
       "invalid formatting configuration: indent-size must be between 1 and 16, got 0"},
      {"[formatting]\nindent-size = 0\nmax-line-length = 0\n", "invalid configuration",
       "invalid formatting configuration: indent-size must be between 1 and 16, got 0"},
      {"[formatting]\nindent-size = 4\nmax-line-length = 1001\n", "invalid configuration",
       "invalid formatting configuration: max-line-length must be between 1 and 1000, got 1001"},
      {kFormatting + "[rules.x]\nseverity = \"warning\"\n", "", ""},
      {kFormatting + "[rules.x]\nenabled = true\n", "invalid configuration",
       "invalid rule configuration for 'x': invalid severity '', must be one of: error, warning, "
       "info"},
      {kFormatting + "[rules.x]\nseverity = \"ERROR\"\n", "", ""},
      {kFormatting + "[rules.x]\nseverity = \"fatal\"\n", "invalid configuration",
       "invalid rule configuration for 'x': invalid severity 'fatal', must be one of: error, "
       "warning, info"},
      {kFormatting + "[rules.indentation]\nseverity = \"error\"\noptions = { indent-size = 16 }\n",
       "", ""},
      {kFormatting + "[rules.indentation]\nseverity = \"error\"\n[rules.indentation.options]\n"
                     "indent-size = 17\n",
       "invalid configuration",
       "invalid rule configuration for 'indentation': invalid options: indent-size must be "
       "between 1 and 16, got 17"},
      {kFormatting + "[rules.indentation]\nseverity = \"error\"\noptions = { indent-size = 4.0 }\n",
       "invalid configuration",
       "invalid rule configuration for 'indentation': invalid options: indent-size must be an "
       "integer"},
      {kFormatting + "[rules.line-length]\nseverity = \"error\"\noptions = { max-length = -1 }\n",
       "invalid configuration",
       "invalid rule configuration for 'line-length': invalid options: max-length must be "
       "between 1 and 1000, got -1"},
      {kFormatting + "[rules.unused-import]\nseverity = \"info\"\noptions = { sensitivity = "
                     "\"Strict\" }\n",
       "invalid configuration",
       "invalid rule configuration for 'unused-import': invalid options: sensitivity must be one "
       "of: strict, lenient, analysis"},
      {kFormatting + "[rules.unused-import]\nseverity = \"info\"\noptions = { "
                     "confidence-threshold = 1 }\n",
       "invalid configuration",
       "invalid rule configuration for 'unused-import': invalid options: confidence-threshold "
       "must be a number"},
      {kFormatting + "[rules.unused-import]\nseverity = \"info\"\noptions = { "
                     "confidence-threshold = 1.0, show-usage-locations = true }\n",
       "", ""},
      {kFormatting + "[rules.unused-import]\nseverity = \"info\"\noptions = { "
                     "confidence-threshold = 1.5 }\n",
       "invalid configuration",
       "invalid rule configuration for 'unused-import': invalid options: confidence-threshold "
       "must be between 0.0 and 1.0, got 1.500000"},
      {kFormatting + "[rules.cyclomatic-complexity]\nseverity = \"info\"\noptions = { "
                     "max-complexity = 51 }\n",
       "invalid configuration",
       "invalid rule configuration for 'cyclomatic-complexity': invalid options: max-complexity "
       "must be between 1 and 50, got 51"},
      // A value of the wrong kind fails to parse, even for a key nothing reads.
      {kFormatting + "trailing-commas = \"yes\"\n", "failed to parse TOML configuration",
       "line 4: formatting.trailing-commas must be a boolean, found string"},
      {"[formatting]\nindent-size = 4.0\n", "failed to parse TOML configuration",
       "line 2: formatting.indent-size must be an integer, found float"},
      {"[formatting\n", "failed to parse TOML configuration", "line 1"},
  };
  TOMLConfigLoader loader;
  for (const Row& r : rows) {
    // Each row overwrites the same file, and its name is part of the expected error text.
    WriteFile("c.toml", r.toml);
    auto loaded = loader.Load("c.toml");
    if (r.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a configuration that loaded.
      EXPECT_TRUE(loaded.has_value()) << r.toml << loaded.error().Cause->Text();
      continue;
    }
    ASSERT_FALSE(loaded.has_value()) << r.toml;
    EXPECT_EQ(loaded.error().Type, ErrorType::kConfig);
    EXPECT_EQ(loaded.error().Error(), "c.toml: " + r.message);
    EXPECT_TRUE(loaded.error().Cause->Text().starts_with(r.cause)) << r.toml << "\n"
                                                                   << loaded.error().Cause->Text();
  }
  auto missing = loader.Load("none.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message, "configuration file not found");
}

TEST(ConfigLoad, KeysMatchUpToLetterCaseAndAbsentKeysStayZero) {
  ScratchDir dir;
  WriteFile("c.toml",
            "[Formatting]\nIndent-Size = 2\nmax-line-length = 80\n[rules.variable-naming]\n"
            "SEVERITY = \"info\"\n[ignore]\npatterns = [\"gen/**\"]\n");
  auto loaded = TOMLConfigLoader().Load("c.toml");
  ASSERT_TRUE(loaded.has_value());
  // The first star unwraps the load result, the second the pointer to the configuration inside it.
  const Config& c = **loaded;
  EXPECT_EQ(c.Formatting.IndentSize, 2);
  // Loading does not fill gaps from the built-in configuration: a missing number reads as 0, and a
  // rule listed without an enabled key is off.
  EXPECT_EQ(c.Formatting.FunctionSpacingLines, 0);
  EXPECT_FALSE(c.Formatting.SpaceAroundOps);
  EXPECT_FALSE(c.Rules.at("variable-naming").Enabled);
  EXPECT_EQ(c.Rules.at("variable-naming").Severity, "info");
  EXPECT_EQ(c.Ignore.Patterns, std::vector<std::string>{"gen/**"});
}

TEST(ConfigDefault, SearchOrderAndFallbackWithAWarning) {
  ScratchDir dir;
  // The number of rules shows which configuration was chosen: 9 for the built-in one, 1 for the
  // file in the working directory, 0 for the one under linter/.
  EXPECT_EQ(DefaultConfig()->Rules.size(), 9u);  // nothing found: the built-in configuration
  WriteFile("morvith-lint.toml", kFormatting + "[rules.dead-code]\nseverity = \"info\"\n");
  EXPECT_EQ(DefaultConfig()->Rules.size(), 1u);
  WriteFile("linter/morvith-lint.toml", kFormatting);
  EXPECT_EQ(DefaultConfig()->Rules.size(), 0u);  // linter/ comes first
  // A file that is found but does not load gives the built-in configuration, and says so.
  WriteFile("linter/morvith-lint.toml", "[rules.x]\nseverity = \"warning\"\n");
  ::testing::internal::CaptureStderr();
  // The valid file in the working directory is still there, yet the count is 9 and not 1: a file
  // that fails to load ends the search instead of passing it on to the next candidate.
  EXPECT_EQ(DefaultConfig()->Rules.size(), 9u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: lint configuration linter/morvith-lint.toml was not loaded (invalid "
            "configuration: invalid formatting configuration: indent-size must be between 1 and "
            "16, got 0); using the built-in configuration\n");
}

TEST(IgnorePatterns, ConfigurationPatterns) {
  struct Row {
    std::string pattern, path;
    bool ignored;
  };
  const Row rows[] = {
      {"*_test.mrv", "pkg/util_test.mrv", true},
      {"*_test.mrv", "pkg\\util_test.mrv", true},
      {"vendor/**", "vendor", true},
      {"vendor/**", "vendor/x/y.mrv", true},
      {"vendor/**", "vendor2.mrv", true},
      {"vendor/**", "src/vendor/a.mrv", false},
      {".git/**", ".gitcache/a.mrv", true},
      {"**/gen", "gen/x.mrv", true},
      {"**/gen", "a/gen/x.mrv", true},
      {"**/gen", "a/gen", true},
      {"**/x.mrv", "a/x.mrv", true},
      {"**/x.mrv", "x.mrv", false},
      {"src/gen", "mysrc/generated/a.mrv", true},
      {"src/*.mrv", "src/a.mrv", false},
      {"src/*.mrv", "x/src/*.mrv/a", true},
      {"**/mid/**", "a/mid/b.mrv", true},
      {"**/mid/**", "amid/b.mrv", false},
      {"a**b**c", "xabcx", true},
      {"[a-c]*.mrv", "b1.mrv", true},
      {"[^a-c]*.mrv", "b1.mrv", false},
      {"[a-c.mrv", "a", false},
      {"*", "anything.mrv", true},
  };
  for (const Row& r : rows) {
    Config c;
    c.Ignore.Patterns = {r.pattern};
    EXPECT_EQ(c.ShouldIgnoreFile(r.path), r.ignored) << r.pattern << " vs " << r.path;
  }
  // A backslash counts as a separator that the star does not cross, and in a pattern it stands for
  // itself instead of escaping the next character.
  EXPECT_FALSE(GlobMatch("*", "a\\b"));
  EXPECT_TRUE(GlobMatch("a\\b", "a\\b"));
  // The question mark takes one whole character, not one byte: é is two bytes in UTF-8.
  EXPECT_TRUE(GlobMatch("?.mrv", "é.mrv"));
}

TEST(IgnorePatterns, GitignoreLines) {
  struct Row {
    std::string line, path;
    bool ignored;
  };
  // These rules differ from git's own. build/ is found as text anywhere, so mybuild/a.mrv is
  // hidden, but a bare build lacks the slash. /build needs a slash before it, which the relative
  // path build/a.mrv does not have. A star crosses directories, a question mark is literal, and
  // backslashes are read as slashes.
  const Row rows[] = {
      {"build/", "build/a.mrv", true},
      {"build/", "x/build/a.mrv", true},
      {"build/", "mybuild/a.mrv", true},
      {"build/", "build", false},
      {"node_modules", "a/node_modules", true},
      {"node_modules", "node_modules/x.mrv", true},
      {"tmp?", "tmp1/a.mrv", false},
      {"tmp?", "tmp?/a.mrv", true},
      {"*.gen.mrv", "a/b.gen.mrv", true},
      {"*.d", "x.d/a.mrv", true},
      {"docs/*.md", "docs/a/b.md", true},
      {"/build", "x/build/a.mrv", true},
      {"/build", "build/a.mrv", false},
      {"a\\b", "a/b/c.mrv", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchesGitignorePattern(r.line, r.path), r.ignored) << r.line << " vs " << r.path;
  }
}

}  // namespace
}  // namespace morvith::lint
