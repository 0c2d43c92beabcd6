/*
 * Turns a TOML lint configuration into a checked Config, or supplies a built-in one. Load reads
 * and parses the file, Decoder copies the known keys into a fresh Config, and Validate then checks
 * severities, rule options and two formatting ranges; the Config is handed out only after all of
 * that has passed. Failures travel up as text and become a LintError in Load. DefaultConfig tries
 * Load on a file found in a few fixed places and otherwise uses getFallbackConfig.
 */
#include "lint/config.h"

#include <fmt/core.h>
#include <toml++/toml.h>

#include <cmath>

#include "base/file.h"
#include "base/stdio.h"
#include "base/unicode.h"
#include "lint/ignore_match.h"
#include "lint/validation.h"

namespace morvith::lint {

namespace {

std::string_view kindName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    default:
      return "date or time";
  }
}

// Turns the parsed document into a Config; keys match their field exactly or, failing that,
// up to letter case, and keys that match no field are ignored.
class Decoder {
 public:
  std::string error;

  // An exact match wins. If several keys differ from the wanted one only in case, the first in the
  // table's iteration order is taken. Null means the key is absent.
  const toml::node* field(const toml::table& t, std::string_view key) {
    if (const toml::node* n = t.get(key)) return n;
    for (auto&& [k, node] : t) {
      if (base::EqualFold(k.str(), key)) return &node;
    }
    return nullptr;
  }

  bool wrongKind(const toml::node& n, std::string_view path, std::string_view want) {
    if (error.empty()) {
      error = fmt::format("line {}: {} must be {}, found {}", n.source().begin.line, path, want,
                          kindName(n.type()));
    }
    return false;
  }

  // A missing key is a success and leaves out untouched, so the value already in the Config
  // stands; only a value of another kind fails. No conversion is made: 4.0 is rejected here.
  // boolean and string follow the same contract.
  bool integer(const toml::table& t, std::string_view key, std::string_view path, int64_t& out) {
    const toml::node* n = field(t, key);
    if (!n) return true;
    if (!n->is_integer()) return wrongKind(*n, path, "an integer");
    out = n->as_integer()->get();
    return true;
  }

  bool boolean(const toml::table& t, std::string_view key, std::string_view path, bool& out) {
    const toml::node* n = field(t, key);
    if (!n) return true;
    if (!n->is_boolean()) return wrongKind(*n, path, "a boolean");
    out = n->as_boolean()->get();
    return true;
  }

  bool string(const toml::table& t, std::string_view key, std::string_view path, std::string& out) {
    const toml::node* n = field(t, key);
    if (!n) return true;
    if (!n->is_string()) return wrongKind(*n, path, "a string");
    out = n->as_string()->get();
    return true;
  }

  // Null has two meanings, absent or wrong kind, and ok tells them apart. ok is only ever cleared
  // here, so the caller must set it to true beforehand and test it after a null result.
  const toml::table* table(const toml::table& t, std::string_view key, std::string_view path,
                           bool& ok) {
    const toml::node* n = field(t, key);
    if (!n) return nullptr;
    if (!n->is_table()) {
      ok = wrongKind(*n, path, "a table");
      return nullptr;
    }
    return n->as_table();
  }

  // Integers and floats keep separate kinds, so 4 and 4.0 give different results in later checks.
  // For arrays, tables and dates only the kind is kept; their contents are dropped.
  static OptionValue option(const toml::node& n) {
    OptionValue v;
    switch (n.type()) {
      case toml::node_type::integer:
        v.kind = OptionValue::Kind::kInteger;
        v.integer = n.as_integer()->get();
        break;
      case toml::node_type::floating_point:
        v.kind = OptionValue::Kind::kFloat;
        v.number = n.as_floating_point()->get();
        break;
      case toml::node_type::string:
        v.kind = OptionValue::Kind::kString;
        v.text = n.as_string()->get();
        break;
      case toml::node_type::boolean:
        v.kind = OptionValue::Kind::kBoolean;
        v.boolean = n.as_boolean()->get();
        break;
      case toml::node_type::array:
        v.kind = OptionValue::Kind::kArray;
        break;
      case toml::node_type::table:
        v.kind = OptionValue::Kind::kTable;
        break;
      default:
        v.kind = OptionValue::Kind::kOther;
    }
    return v;
  }

  bool rule(const toml::table& t, const std::string& id, RuleConfig& out) {
    std::string path = "rules." + id;
    if (!boolean(t, "enabled", path + ".enabled", out.Enabled)) return false;
    if (!string(t, "severity", path + ".severity", out.Severity)) return false;
    bool ok = true;
    const toml::table* options = table(t, "options", path + ".options", ok);
    if (!ok) return false;
    if (options) {
      // Option names are stored as spelled in the file. Unlike the field names, they are later
      // looked up by exact text, so 'Max-Length' is not found as 'max-length'.
      for (auto&& [k, node] : *options) out.Options[std::string(k.str())] = option(node);
    }
    return true;
  }

  // Sections that are absent leave their part of out unchanged. On false, out may be partly
  // filled, so the caller must discard it, as Load does.
  bool config(const toml::table& doc, Config& out) {
    bool ok = true;
    if (const toml::table* rules = table(doc, "rules", "rules", ok)) {
      for (auto&& [k, node] : *rules) {
        std::string id(k.str());
        if (!node.is_table()) return wrongKind(node, "rules." + id, "a table");
        // Indexing creates the entry before decoding, so an empty rule table still yields a rule
        // with RuleConfig's defaults.
        if (!rule(*node.as_table(), id, out.Rules[id])) return false;
      }
    }
    // table returns null for a missing section as well as for one of the wrong kind; without this
    // test the latter would pass as missing.
    if (!ok) return false;
    if (const toml::table* f = table(doc, "formatting", "formatting", ok)) {
      FormattingConfig& c = out.Formatting;
      if (!integer(*f, "indent-size", "formatting.indent-size", c.IndentSize) ||
          !integer(*f, "max-line-length", "formatting.max-line-length", c.MaxLineLength) ||
          !boolean(*f, "trailing-commas", "formatting.trailing-commas", c.TrailingCommas) ||
          !boolean(*f, "space-around-ops", "formatting.space-around-ops", c.SpaceAroundOps) ||
          !boolean(*f, "tabs-for-indent", "formatting.tabs-for-indent", c.TabsForIndent) ||
          !boolean(*f, "no-trailing-space", "formatting.no-trailing-space", c.NoTrailingSpace) ||
          !integer(*f, "package-spacing-lines", "formatting.package-spacing-lines",
                   c.PackageSpacingLines) ||
          !integer(*f, "function-spacing-lines", "formatting.function-spacing-lines",
                   c.FunctionSpacingLines) ||
          !integer(*f, "function-end-spacing-lines", "formatting.function-end-spacing-lines",
                   c.FunctionEndSpacingLines) ||
          !integer(*f, "import-spacing-lines", "formatting.import-spacing-lines",
                   c.ImportSpacingLines)) {
        return false;
      }
    }
    if (!ok) return false;
    if (const toml::table* ig = table(doc, "ignore", "ignore", ok)) {
      if (const toml::node* n = field(*ig, "patterns")) {
        if (!n->is_array()) return wrongKind(*n, "ignore.patterns", "an array of strings");
        for (const toml::node& item : *n->as_array()) {
          if (!item.is_string()) return wrongKind(item, "ignore.patterns", "an array of strings");
          out.Ignore.Patterns.push_back(item.as_string()->get());
        }
      }
    }
    return ok;
  }
};

// Checks only the options that are present, and only for the four rule ids listed; other ids and
// unknown option names pass.
std::expected<void, std::string> validateRuleOptions(const std::string& id,
                                                     const std::map<std::string, OptionValue>& o) {
  using K = OptionValue::Kind;
  auto get = [&o](const char* name) -> const OptionValue* {
    auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
  };
  // Both bounds are allowed. A max-length of 1001 against 1 to 1000 gives 'max-length must be
  // between 1 and 1000, got 1001'.
  auto intRange = [&](const char* name, int64_t lo,
                      int64_t hi) -> std::expected<void, std::string> {
    const OptionValue* v = get(name);
    if (!v) return {};
    if (v->kind != K::kInteger) return std::unexpected(fmt::format("{} must be an integer", name));
    if (v->integer < lo || v->integer > hi) {
      return std::unexpected(
          fmt::format("{} must be between {} and {}, got {}", name, lo, hi, v->integer));
    }
    return {};
  };
  if (id == "indentation") return intRange("indent-size", 1, 16);
  if (id == "line-length") return intRange("max-length", 1, 1000);
  if (id == "cyclomatic-complexity") return intRange("max-complexity", 1, 50);
  if (id == "unused-import") {
    if (const OptionValue* v = get("sensitivity")) {
      if (v->kind != K::kString) return std::unexpected("sensitivity must be a string");
      if (v->text != "strict" && v->text != "lenient" && v->text != "analysis") {
        return std::unexpected("sensitivity must be one of: strict, lenient, analysis");
      }
    }
    for (const char* name : {"show-usage-locations", "ignore-conditional-usage"}) {
      const OptionValue* v = get(name);
      if (v && v->kind != K::kBoolean) {
        return std::unexpected(fmt::format("{} must be a boolean", name));
      }
    }
    if (const OptionValue* v = get("confidence-threshold")) {
      if (v->kind != K::kFloat) return std::unexpected("confidence-threshold must be a number");
      if (v->number < 0.0 || v->number > 1.0) {
        return std::unexpected(
            fmt::format("confidence-threshold must be between 0.0 and 1.0, got {:f}", v->number));
      }
    }
  }
  return {};
}

}  // namespace

// One matching pattern is enough; an empty list ignores nothing.
bool Config::ShouldIgnoreFile(std::string_view path) const {
  for (const std::string& pattern : Ignore.Patterns) {
    if (MatchesIgnorePattern(pattern, path)) return true;
  }
  return false;
}

// Stops at the first problem, with rules checked before formatting, so a file with several
// mistakes reports them one at a time.
std::expected<void, std::string> TOMLConfigLoader::Validate(const Config& config) const {
  for (const auto& [id, rule] : config.Rules) {
    // Lower-cased for the comparison only: 'Warning' passes and the Config keeps that spelling. An
    // empty severity is rejected, even for a disabled rule.
    std::string severity = base::ToLower(rule.Severity);
    std::expected<void, std::string> r;
    if (severity != "error" && severity != "warning" && severity != "info") {
      r = std::unexpected(fmt::format("invalid severity '{}', must be one of: error, warning, info",
                                      rule.Severity));
    } else if (auto o = validateRuleOptions(id, rule.Options); !o) {
      r = std::unexpected("invalid options: " + o.error());
    }
    if (!r) {
      return std::unexpected(fmt::format("invalid rule configuration for '{}': {}", id, r.error()));
    }
  }
  const FormattingConfig& f = config.Formatting;
  if (f.IndentSize < 1 || f.IndentSize > 16) {
    return std::unexpected(fmt::format(
        "invalid formatting configuration: indent-size must be between 1 and 16, got {}",
        f.IndentSize));
  }
  if (f.MaxLineLength < 1 || f.MaxLineLength > 1000) {
    return std::unexpected(fmt::format(
        "invalid formatting configuration: max-line-length must be between 1 and 1000, got {}",
        f.MaxLineLength));
  }
  return {};
}

std::expected<std::shared_ptr<Config>, LintError> TOMLConfigLoader::Load(
    const std::string& path) const {
  auto failure = [&path](std::string message, std::string cause) {
    return std::unexpected(
        MakeError(ErrorType::kConfig, path, std::move(message), {}, {}, CauseOf(std::move(cause))));
  };
  StatResult st = StatPath(path);
  // Only absence is reported here. Other access problems fall through to ReadFile, whose error
  // text becomes the cause.
  if (st.notExist()) return failure("configuration file not found", StatErrorText(path, st));

  auto config = std::make_shared<Config>();
  auto text = base::ReadFile(path);
  if (!text) return failure("failed to parse TOML configuration", text.error());
  // toml::parse reports syntax errors by throwing, and the catch below turns them into the same
  // returned error as the other failures. doc owns the nodes, so decoding has to finish inside
  // this block.
  try {
    toml::table doc = toml::parse(*text, path);
    Decoder decoder;
    if (!decoder.config(doc, *config)) {
      return failure("failed to parse TOML configuration", decoder.error);
    }
  } catch (const toml::parse_error& e) {
    return failure("failed to parse TOML configuration",
                   fmt::format("line {}, column {}: {}", e.source().begin.line,
                               e.source().begin.column, e.description()));
  }
  if (auto v = Validate(*config); !v) return failure("invalid configuration", v.error());
  return config;
}

// DefaultConfig returns this without calling Validate, so the values must be kept within its
// ranges by hand: max-length 100 lies in 1 to 1000 and indent-size 4 in 1 to 16.
std::shared_ptr<Config> getFallbackConfig() {
  auto c = std::make_shared<Config>();
  auto rule = [&c](const char* id, const char* severity) -> RuleConfig& {
    RuleConfig& r = c->Rules[id];
    r.Enabled = true;
    r.Severity = severity;
    return r;
  };
  OptionValue maxLength;
  maxLength.kind = OptionValue::Kind::kInteger;
  maxLength.integer = 100;
  rule("line-length", "warning").Options["max-length"] = maxLength;
  OptionValue indent;
  indent.kind = OptionValue::Kind::kInteger;
  indent.integer = 4;
  rule("indentation", "error").Options["indent-size"] = indent;
  rule("trailing-whitespace", "warning");
  rule("variable-naming", "warning");
  rule("function-naming", "warning");
  rule("type-naming", "warning");
  rule("comment-format", "info");
  rule("unused-import", "warning");
  rule("single-main-function", "error");
  FormattingConfig& f = c->Formatting;
  // Indent size and line length are set twice, as rule options above and as formatting fields
  // here; both places hold the same 4 and 100.
  f.IndentSize = 4;
  f.MaxLineLength = 100;
  f.TrailingCommas = true;
  f.SpaceAroundOps = true;
  f.TabsForIndent = false;
  f.NoTrailingSpace = true;
  f.PackageSpacingLines = 1;
  f.FunctionSpacingLines = 2;
  f.FunctionEndSpacingLines = 1;
  f.ImportSpacingLines = 1;
  c->Ignore.Patterns = {"*_test.mrv", "vendor/**", "*.generated.mrv", ".git/**", "node_modules/**"};
  return c;
}

// Paths are relative to the working directory, and the first one that exists decides. If it fails
// to load, the rest are not tried: a warning names it and the built-in configuration is used. The
// result is never null.
std::shared_ptr<Config> DefaultConfig() {
  for (const char* candidate : {"linter/morvith-lint.toml", "morvith-lint.toml",
                                "./linter/morvith-lint.toml", "../linter/morvith-lint.toml"}) {
    if (!StatPath(candidate).ok) continue;
    auto loaded = TOMLConfigLoader().Load(candidate);
    if (loaded) return *loaded;
    std::string why = loaded.error().Message;
    // The general message alone would not say what is wrong, so the cause is added, giving for
    // example 'invalid configuration: invalid formatting configuration: indent-size must be
    // between 1 and 16, got 20'.
    if (loaded.error().Cause) why += ": " + loaded.error().Cause->Text();
    base::Err().Write(fmt::format(
        "Warning: lint configuration {} was not loaded ({}); using the built-in configuration\n",
        candidate, why));
    break;
  }
  return getFallbackConfig();
}

}  // namespace morvith::lint
