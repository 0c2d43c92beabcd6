/*
 * Checks how the settings for import cycle detection come about: built-in defaults, then values
 * from an optional JSON file, then the command line switches, which have the last word. Values out
 * of range and files that cannot be read as configuration come back as error texts, which are
 * compared in full. The last test covers the step after that, where a finished configuration is
 * turned into options for the reporter and the orchestrator.
 */
#include "imports/detection_config.h"
#include "imports/orchestrator.h"
#include "imports_support.h"

namespace morvith::imports {
namespace {

using testing::TempDirTest;

class ConfigTest : public TempDirTest {
 protected:
  // Goes through a real file, so reading, parsing and validation are all exercised. Detection
  // itself is always switched on here.
  std::expected<DetectionConfig, std::string> fromFile(const std::string& json,
                                                       bool warningsOnly = false) {
    write("cci.json", json);
    return CreateConfigFromCLIMinimal({true, path("cci.json"), warningsOnly});
  }
};

TEST_F(ConfigTest, DefaultsAndSwitches) {
  // An empty path means that no file is read, so these are the bare defaults.
  auto c = CreateConfigFromCLIMinimal({true, "", false});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Enabled && c->HaltOnError && c->ShowDetailedErrors && c->ColorOutput);
  EXPECT_EQ(c->ExitCode, 1);
  EXPECT_EQ(c->AnalysisScope, "project");
  EXPECT_EQ(c->IncludePatterns, std::vector<std::string>{"*.mrv"});
  // Warnings only means that a cycle no longer halts.
  EXPECT_FALSE(CreateConfigFromCLIMinimal({true, "", true})->HaltOnError);
  EXPECT_FALSE(CreateConfigFromCLIMinimal({false, "", false})->Enabled);
}

TEST_F(ConfigTest, FileValuesOverTheDefaults) {
  // Keys match in any letter case and unknown keys are skipped. A null leaves a switch at its
  // default but empties a list, so "*.mrv" is gone below while HaltOnError is still true.
  auto c = fromFile(
      R"({"enabled": false, "Exit_Code": 3, "SHOW_STATISTICS": true, "halt_on_error": null,
          "include_patterns": null, "exclude_patterns": ["a", "b"], "unknown": [1, 2],
          "analysis_scope": "files"})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->Enabled);  // the switch decides
  EXPECT_EQ(c->ExitCode, 3);
  EXPECT_TRUE(c->ShowStatistics);
  EXPECT_TRUE(c->HaltOnError);
  EXPECT_TRUE(c->IncludePatterns.empty());
  EXPECT_EQ(c->ExcludePatterns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c->AnalysisScope, "files");
  // The file asks to halt, but the warnings-only switch is applied over it.
  EXPECT_FALSE(fromFile(R"({"halt_on_error": true})", true)->HaltOnError);
  EXPECT_TRUE(fromFile("{}"));
}

TEST_F(ConfigTest, FailuresNameTheProblem) {
  // The start of the message tells the stage: text that does not parse or has the wrong type fails
  // in parsing, a well-typed value outside its range fails in validation. Unlike keys, values are
  // compared with their letter case, so "Project" is refused.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"exit_code": 256})",
       "invalid configuration: invalid exit code: 256 (must be between 0 and 255)"},
      {R"({"exit_code": -1})",
       "invalid configuration: invalid exit code: -1 (must be between 0 and 255)"},
      {R"({"output_format": "yaml"})",
       "invalid configuration: invalid output format: yaml (must be one of: text, json, xml)"},
      {R"({"analysis_scope": "Project"})",
       "invalid configuration: invalid analysis scope: Project (must be one of: project, "
       "directory, files)"},
      {R"({"timeout_seconds": -5})", "invalid configuration: invalid timeout: -5 (must be >= 0)"},
      {R"({"max_cycles": -1})", "invalid configuration: invalid max cycles: -1 (must be >= 0)"},
      {R"({"ignore_vendor": "yes"})",
       "failed to parse configuration file: json: cannot unmarshal string into field "
       "ignore_vendor of type bool"},
      {R"({"exit_code": 1.5})",
       "failed to parse configuration file: json: cannot unmarshal number 1.5 into field "
       "exit_code of type int"},
      {R"({"exit_code": )", "failed to parse configuration file: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto r = fromFile(c.json);
    // Stops the test here, since error() may be called only on a failed result.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // Both ends of the range are allowed.
  EXPECT_TRUE(fromFile(R"({"exit_code": 0})"));
  EXPECT_TRUE(fromFile(R"({"exit_code": 255})"));
  auto missing = CreateConfigFromCLIMinimal({true, path("none.json"), false});
  EXPECT_EQ(missing.error(), "configuration file not found: " + path("none.json"));
}

TEST(ConfigOptionsTest, DerivedOptions) {
  DetectionConfig c;
  c.CompactOutput = true;
  c.ColorOutput = false;
  c.ShowStatistics = true;
  // Differs from the default of 1, so the check below shows that the value is carried over.
  c.ExitCode = 7;
  ReporterOptions r = c.ToReporterOptions();
  EXPECT_FALSE(r.ShowFullPaths);
  EXPECT_TRUE(r.CompactFormat);
  EXPECT_FALSE(r.ColorOutput);
  EXPECT_EQ(r.MaxErrorsShown, 0);
  OrchestrationOptions o = c.ToOrchestrationOptions();
  EXPECT_TRUE(o.ShowStatistics);
  EXPECT_EQ(o.ExitCode, 7);
  EXPECT_FALSE(o.SilentMode);
  EXPECT_TRUE(o.TargetPath.empty());
}

}  // namespace
}  // namespace morvith::imports
