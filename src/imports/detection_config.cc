/*
 * Builds the configuration in layers: defaults, then the JSON file, then the command-line
 * switches. The decoder pairs JSON members with settings through a table of typed pointers and
 * goes on after a type mismatch, reporting the first one at the end. Validation follows both the
 * file and the switches, and the two conversions then hand the settings on to the orchestration
 * and the reporter.
 */
#include "imports/detection_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <variant>

#include "base/file.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "imports/orchestrator.h"

namespace morvith::imports {
namespace {

using base::JsonValue;

using FieldRef = std::variant<bool*, int64_t*, std::string*, std::vector<std::string>*>;

// The pointer in ref reaches into the configuration given to FieldsOf, so a Field must not be used
// after that object is gone.
struct Field {
  std::string_view key;
  FieldRef ref;
};

// A setting can be read from JSON only if it has a row here; Decode passes over members that match
// no key without an error.
std::vector<Field> FieldsOf(DetectionConfig& c) {
  return {
      {"enabled", &c.Enabled},
      {"halt_on_error", &c.HaltOnError},
      {"show_detailed_errors", &c.ShowDetailedErrors},
      {"show_statistics", &c.ShowStatistics},
      {"exit_code", &c.ExitCode},
      {"analysis_scope", &c.AnalysisScope},
      {"include_patterns", &c.IncludePatterns},
      {"exclude_patterns", &c.ExcludePatterns},
      {"color_output", &c.ColorOutput},
      {"show_suggestions", &c.ShowSuggestions},
      {"compact_output", &c.CompactOutput},
      {"output_format", &c.OutputFormat},
      {"output_file", &c.OutputFile},
      {"max_cycles", &c.MaxCycles},
      {"timeout_seconds", &c.TimeoutSeconds},
      {"parallel_analysis", &c.ParallelAnalysis},
      {"ignore_test_files", &c.IgnoreTestFiles},
      {"ignore_vendor", &c.IgnoreVendor},
      {"custom_ignore_paths", &c.CustomIgnorePaths},
  };
}

std::string_view KindWord(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      return "number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "array";
    case JsonValue::Kind::kObject:
      return "object";
  }
  return "value";
}

std::string TypeMismatch(const JsonValue& v, std::string_view key, std::string_view type) {
  std::string what(KindWord(v));
  if (v.isNumber()) what += " " + v.numberText();
  return "json: cannot unmarshal " + what + " into field " + std::string(key) + " of type " +
         std::string(type);
}

// Decodes one member's value into its field; the first mismatch is kept, decoding goes on.
void DecodeField(const Field& field, const JsonValue& v, std::string& firstError) {
  auto fail = [&](std::string_view type) {
    if (firstError.empty()) firstError = TypeMismatch(v, field.key, type);
  };
  if (auto* b = std::get_if<bool*>(&field.ref)) {
    // For the scalar kinds null is no mismatch and leaves the earlier value, such as the default,
    // in place.
    if (v.isNull()) return;
    if (!v.isBool()) return fail("bool");
    **b = v.boolValue();
  } else if (auto* i = std::get_if<int64_t*>(&field.ref)) {
    if (v.isNull()) return;
    if (!v.isNumber()) return fail("int");
    // Parsing the number's own text as a 64-bit integer avoids a detour through floating point; a
    // value like 1.5 is a mismatch.
    auto n = base::ParseInt(v.numberText(), 10, 64);
    if (!n) return fail("int");
    **i = *n;
  } else if (auto* s = std::get_if<std::string*>(&field.ref)) {
    if (v.isNull()) return;
    if (!v.isString()) return fail("string");
    **s = v.str();
  } else if (auto* list = std::get_if<std::vector<std::string>*>(&field.ref)) {
    // Unlike a scalar, a list is emptied by null, so a null include_patterns drops the default
    // "*.mrv".
    if (v.isNull()) {
      (*list)->clear();
      return;
    }
    if (!v.isArray()) return fail("[]string");
    std::vector<std::string> out;
    for (const JsonValue& item : v.array()) {
      if (item.isNull()) {
        out.emplace_back();
      } else if (item.isString()) {
        out.push_back(item.str());
      } else {
        fail("string");
        // The bad item keeps its place as an empty text and the list is still stored: ["a", 1,
        // "b"] gives "a", "", "b" along with the error.
        out.emplace_back();
      }
    }
    **list = std::move(out);
  }
}

std::expected<void, std::string> Decode(std::string_view text, DetectionConfig& config) {
  auto doc = base::ParseJson(text);
  if (!doc) return std::unexpected(doc.error().message);
  // A document that is just null counts as success and changes nothing.
  if (doc->isNull()) return {};
  if (!doc->isObject()) {
    return std::unexpected("json: cannot unmarshal " + std::string(KindWord(*doc)) +
                           " into a configuration object");
  }
  std::vector<Field> fields = FieldsOf(config);
  std::string firstError;
  // Members are applied in iteration order, so if both "enabled" and "Enabled" are present, each
  // writes the same field in turn.
  for (const auto& member : doc->object()) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key == member.key) {
        match = &f;
        break;
      }
    }
    // Ignoring case is tried only after no key matched exactly, so an exact spelling takes
    // precedence over a looser one.
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (base::EqualFold(f.key, member.key)) {
          match = &f;
          break;
        }
      }
    }
    if (match != nullptr) DecodeField(*match, member.value, firstError);
  }
  // Reported only after the whole object has been decoded, so on failure the configuration already
  // holds the members that did fit.
  if (!firstError.empty()) return std::unexpected(firstError);
  return {};
}

template <size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view value) {
  for (std::string_view item : list) {
    if (item == value) return true;
  }
  return false;
}

template <size_t N>
std::string Joined(const std::string_view (&list)[N]) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += list[i];
  }
  return out;
}

}  // namespace

// Returns the first failed check only, in the order scope, format, exit code, timeout, cycle
// limit. The two names are compared with case, so "JSON" is refused.
std::expected<void, std::string> DetectionConfig::Validate() const {
  static constexpr std::string_view kScopes[] = {"project", "directory", "files"};
  static constexpr std::string_view kFormats[] = {"text", "json", "xml"};
  if (!Contains(kScopes, AnalysisScope)) {
    return std::unexpected("invalid analysis scope: " + AnalysisScope +
                           " (must be one of: " + Joined(kScopes) + ")");
  }
  if (!Contains(kFormats, OutputFormat)) {
    return std::unexpected("invalid output format: " + OutputFormat +
                           " (must be one of: " + Joined(kFormats) + ")");
  }
  if (ExitCode < 0 || ExitCode > 255) {
    return std::unexpected("invalid exit code: " + std::to_string(ExitCode) +
                           " (must be between 0 and 255)");
  }
  if (TimeoutSeconds < 0) {
    return std::unexpected("invalid timeout: " + std::to_string(TimeoutSeconds) +
                           " (must be >= 0)");
  }
  if (MaxCycles < 0) {
    return std::unexpected("invalid max cycles: " + std::to_string(MaxCycles) + " (must be >= 0)");
  }
  return {};
}

OrchestrationOptions DetectionConfig::ToOrchestrationOptions() const {
  OrchestrationOptions o;
  o.EnableDetection = Enabled;
  o.HaltOnError = HaltOnError;
  o.ShowDetailedErrors = ShowDetailedErrors;
  o.ShowStatistics = ShowStatistics;
  // The narrowing loses nothing once Validate has held the value to 0 to 255.
  o.ExitCode = static_cast<int>(ExitCode);
  o.SilentMode = false;
  o.AnalysisScope = AnalysisScope;
  return o;
}

ReporterOptions DetectionConfig::ToReporterOptions() const {
  ReporterOptions r;
  // Compact output drives two options at once: it shortens the file paths here and selects the
  // one-line layout below.
  r.ShowFullPaths = !CompactOutput;
  r.ShowImportPaths = true;
  r.GroupBySeverity = true;
  r.ShowLineNumbers = true;
  r.ShowSuggestions = ShowSuggestions;
  r.CompactFormat = CompactOutput;
  r.ColorOutput = ColorOutput;
  // Zero turns off the cut in ImportErrorReporter::Report.
  r.MaxErrorsShown = 0;
  r.SortByComplexity = true;
  return r;
}

std::pair<DetectionConfig, std::expected<void, std::string>> LoadDetectionConfig(
    const std::string& path) {
  DetectionConfig config;
  // No path means no file was asked for: the defaults are returned as a success.
  if (path.empty()) return {config, {}};
  struct stat st {};
  // Only a missing file gets its own message; after other stat failures the read is still tried
  // and its error is reported.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return {config, std::unexpected("configuration file not found: " + path)};
  }
  auto text = base::ReadFile(path);
  if (!text) return {config, std::unexpected("failed to read configuration file: " + text.error())};
  // Decoding writes straight into config, so the value returned with an error may mix defaults and
  // file settings.
  if (auto r = Decode(*text, config); !r) {
    return {config, std::unexpected("failed to parse configuration file: " + r.error())};
  }
  if (auto r = config.Validate(); !r) {
    return {config, std::unexpected("invalid configuration: " + r.error())};
  }
  return {config, {}};
}

std::expected<DetectionConfig, std::string> CreateConfigFromCLIMinimal(
    const CircularImportFlags& flags) {
  DetectionConfig config;
  if (!flags.configPath.empty()) {
    auto [loaded, status] = LoadDetectionConfig(flags.configPath);
    if (!status) return std::unexpected(status.error());
    config = std::move(loaded);
  }
  // The switch replaces the file's "enabled" in both directions: without it the check is off even
  // if the file says true.
  config.Enabled = flags.check;
  // This switch can only turn halting off; when absent, the value from the file or the defaults
  // stands.
  if (flags.warningsOnly) config.HaltOnError = false;
  if (auto r = config.Validate(); !r) return std::unexpected(r.error());
  return config;
}

}  // namespace morvith::imports
