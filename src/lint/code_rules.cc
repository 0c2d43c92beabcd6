// Code rules: unchecked error results, unused variables, language syntax, code after a return,
// and more than one main function. Text tests look at code only, never inside literals or
// comments.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/name_table.h"
#include "base/unicode.h"
#include "check/main_validator.h"
#include "lint/analyzer.h"
#include "lint/line_structure.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

using syntax::TokenType;

constexpr std::array<std::string_view, 11> kErrorCallsList = {
    "os.Open",        "os.Create",    "os.ReadFile",     "os.WriteFile",
    "fmt.Printf",     "fmt.Fprintf",  "fmt.Sprintf",     "json.Marshal",
    "json.Unmarshal", "strconv.Atoi", "strconv.ParseInt"};
constexpr auto kErrorCalls = base::PackNames<kErrorCallsList>();

// Works on the text of single lines, without types or data flow. A line that contains ":=" or "if"
// is taken to deal with the result and is passed over.
class ErrorCheckRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "errcheck"; }
  std::string_view Description() const override { return "Checks for proper error handling"; }
  // The method hides the type of the same name inside the class, so the return type needs the
  // lint:: qualifier. The other rules here do the same.
  lint::Severity Severity() const override { return IssueType::kError; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    // A file that does not parse gets no findings from this rule.
    if (!source.parsed().errors.empty()) return out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      std::string_view code = source.code(i);
      std::string_view trimmed = TrimCode(code);
      if (trimmed.find(":=") != std::string_view::npos ||
          trimmed.find("if") != std::string_view::npos) {
        continue;
      }
      for (std::string_view call : kErrorCalls) {
        if (trimmed.find(call) == std::string_view::npos) continue;
        // The column is searched in the untrimmed line, so that indentation counts: a call after
        // four blanks is reported at column 5. One line can yield several issues, one for each
        // listed name found in it.
        out.push_back(
            issue(source, IssueType::kError, static_cast<int64_t>(i) + 1,
                  static_cast<int64_t>(code.find(call)) + 1,
                  fmt::format("Function call '{}' returns an error that should be checked", call),
                  "Check the returned error value"));
      }
    }
    return out;
  }
};

// Collects the names declared with `var`, indexes the lines on which each occurs, then reports
// those with no use. Scopes play no part: the same name in another function counts as a use.
class UnusedVariableRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "unused-variable"; }
  std::string_view Description() const override { return "Detects unused variables"; }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    struct Declaration {
      std::string name;
      int64_t line, column;
    };
    std::vector<Declaration> declared;
    const auto& tokens = source.tokens();
    for (size_t i = 0; i < tokens.size() && tokens[i].token.Type != TokenType::kEof; ++i) {
      if (tokens[i].token.Type != TokenType::kVar) continue;
      // Steps from `var` to the token after it, which is the one name taken from the declaration.
      // If it is not an identifier, nothing is recorded.
      ++i;
      if (i >= tokens.size()) break;
      const LexToken& name = tokens[i].token;
      if (name.Type == TokenType::kIdentifier)
        declared.push_back({std::string(name.Value), name.Line, name.Column});
      // Without this the loop's own increment would step past the end token before the loop
      // condition could see it.
      if (name.Type == TokenType::kEof) break;
    }
    std::vector<Issue> out;
    if (declared.empty()) return out;
    // Lines where each declared name occurs as a substring of the code. A name is made of
    // identifier bytes, so every occurrence lies inside one run of such bytes.
    std::unordered_map<std::string_view, std::vector<size_t>> lines;
    size_t maxLen = 0;
    for (const Declaration& d : declared) {
      // The keys are views into the strings in `declared`, so that vector must not change from
      // here on. A name declared twice keeps a single entry.
      lines.emplace(d.name, std::vector<size_t>{});
      maxLen = std::max(maxLen, d.name.size());
    }
    // Bytes from 0x80 up count as part of a word, which keeps names with multi-byte UTF-8
    // characters in one run.
    auto wordByte = [](unsigned char c) {
      return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
             (c >= 'A' && c <= 'Z');
    };
    for (size_t i = 0; i < source.lineCount(); ++i) {
      std::string_view code = source.code(i);
      size_t p = 0;
      while (p < code.size()) {
        if (!wordByte(static_cast<unsigned char>(code[p]))) {
          ++p;
          continue;
        }
        size_t e = p;
        while (e < code.size() && wordByte(static_cast<unsigned char>(code[e]))) ++e;
        // Tries each substring of the run up to the longest declared name. With `x` declared, the
        // run "max" matches at its third byte, so that line is recorded for `x`.
        for (size_t a = p; a < e; ++a) {
          for (size_t len = 1; len <= maxLen && a + len <= e; ++len) {
            auto it = lines.find(code.substr(a, len));
            // Lines are visited in ascending order, so comparing with the last entry is enough to
            // record each line once.
            if (it != lines.end() && (it->second.empty() || it->second.back() != i)) {
              it->second.push_back(i);
            }
          }
        }
        p = e;
      }
    }
    // Per name, the lines that count as a use of it: those without "var <name>". A declaration
    // is used when such a line other than its own exists (the first two suffice), so a name
    // declared many times costs one walk over its lines.
    std::unordered_map<std::string_view, std::vector<size_t>> useLines;
    for (auto& [name, found] : lines) {
      std::string redeclared = "var " + std::string(name);
      std::vector<size_t>& uses = useLines[name];
      for (size_t i : found) {
        if (source.code(i).find(redeclared) != std::string_view::npos) continue;
        uses.push_back(i);
        if (uses.size() == 2) break;
      }
    }
    for (const Declaration& d : declared) {
      const std::vector<size_t>& uses = useLines[d.name];
      bool used =
          uses.size() > 1 || (uses.size() == 1 && static_cast<int64_t>(uses[0]) + 1 != d.line);
      if (used) continue;
      out.push_back(issue(source, IssueType::kWarning, d.line, d.column,
                          fmt::format("Variable '{}' is declared but not used", d.name),
                          "Remove the unused variable or use it"));
    }
    return out;
  }
};

// Unlike the error check and the main function rule, this one does not stop at parse errors; it
// reports each of them and then goes on to its line tests.
class MorvithSyntaxRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "morvith-syntax"; }
  std::string_view Description() const override {
    return "Checks for Morvith-specific syntax and formatting issues";
  }
  lint::Severity Severity() const override { return IssueType::kError; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    for (const std::string& message : source.parsed().errors) {
      auto [line, column] = extractPositionFromError(message);
      out.push_back(issue(source, IssueType::kError, line, column, "Syntax error: " + message,
                          "Fix the syntax error"));
    }
    for (size_t i = 0; i < source.lineCount(); ++i) {
      std::string_view trimmed = TrimCode(source.code(i));
      // The declaration has to open the very first line; later lines are not searched for it.
      if (i == 0 && !trimmed.starts_with("package ")) {
        out.push_back(issue(source, IssueType::kError, 1, 1, "Missing package declaration",
                            "Add 'package main' or appropriate package name"));
      }
      // The blank after "func" is part of the test, as the correct keyword "function" begins with
      // the same four letters.
      if (source.kind(i) == LineKind::kCode && trimmed.starts_with("func ")) {
        out.push_back(issue(source, IssueType::kError, static_cast<int64_t>(i) + 1,
                            static_cast<int64_t>(source.code(i).find("func")) + 1,
                            "Use 'function' instead of 'func' in Morvith",
                            "Replace 'func' with 'function'"));
      }
    }
    return out;
  }
};

// Goes by lines, not by the syntax tree, so it also works on a file that does not parse. Each line
// that starts with a return leads to one finding at most.
class DeadCodeRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "dead-code"; }
  std::string_view Description() const override { return "Detects unreachable code"; }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    for (size_t i = 0; i < source.lineCount(); ++i) {
      if (!CodeLineStartsWith(source, i, "return")) continue;
      for (size_t n = i + 1; n < source.lineCount(); ++n) {
        if (source.isBlank(n) || source.isComment(n)) continue;
        // A lone closing brace ends the block, so nothing follows the return inside it.
        if (TrimCode(source.code(n)) == "}") break;
        out.push_back(issue(source, IssueType::kWarning, static_cast<int64_t>(n) + 1, 1,
                            "Unreachable code after return statement",
                            "Remove unreachable code or restructure the function"));
        // One finding per return is enough; the lines after the first unreachable one are not
        // listed.
        break;
      }
    }
    return out;
  }
};

class MainFunctionRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "single-main-function"; }
  std::string_view Description() const override {
    return "Ensures that each package contains at most one main function";
  }
  lint::Severity Severity() const override { return IssueType::kError; }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    const ParsedSource& parsed = source.parsed();
    // The validator walks the statements of the program, so the rule waits until the file parses
    // without errors.
    if (!parsed.errors.empty()) return out;
    check::MainFunctionValidator validator(source.filename(), nullptr);
    std::vector<check::MainFunctionInfo> mains =
        validator.CollectMainFunctions(parsed.program->Statements, source.filename());
    if (mains.size() < 2) return out;
    // Starts at 1: the first main function found gets no finding of its own, but the others name
    // it in theirs.
    for (size_t k = 1; k < mains.size(); ++k) {
      std::vector<std::string> refs;
      for (size_t j = 0; j < mains.size(); ++j) {
        if (j != k) refs.push_back(fmt::format("line {}", mains[j].Position.Line));
      }
      std::string message;
      if (refs.size() == 1) {
        message = fmt::format(
            "Multiple main functions detected. Function '{}' conflicts with another main "
            "function at {}",
            mains[k].Name, refs[0]);
      } else {
        std::string joined;
        for (size_t j = 0; j + 1 < refs.size(); ++j) {
          if (j > 0) joined += ", ";
          joined += refs[j];
        }
        joined += " and " + refs.back();
        message = fmt::format(
            "Multiple main functions detected. Function '{}' conflicts with other main "
            "functions at {}",
            mains[k].Name, joined);
      }
      out.push_back(issue(source, IssueType::kError, mains[k].Position.Line,
                          mains[k].Position.Column, std::move(message),
                          "Rename this function to avoid conflicts (e.g., mainHelper, setupMain, "
                          "runMain)"));
    }
    return out;
  }
};

}  // namespace

// The rule classes are local to this file, so these functions are how other code creates them.
// Each passes its share of the configuration on to the rule.
std::unique_ptr<Rule> MakeErrorCheckRule(std::shared_ptr<const Config> c) {
  return std::make_unique<ErrorCheckRule>(std::move(c));
}
std::unique_ptr<Rule> MakeUnusedVariableRule(std::shared_ptr<const Config> c) {
  return std::make_unique<UnusedVariableRule>(std::move(c));
}
std::unique_ptr<Rule> MakeMorvithSyntaxRule(std::shared_ptr<const Config> c) {
  return std::make_unique<MorvithSyntaxRule>(std::move(c));
}
std::unique_ptr<Rule> MakeDeadCodeRule(std::shared_ptr<const Config> c) {
  return std::make_unique<DeadCodeRule>(std::move(c));
}
std::unique_ptr<Rule> MakeMainFunctionRule(std::shared_ptr<const Config> c) {
  return std::make_unique<MainFunctionRule>(std::move(c));
}

}  // namespace morvith::lint
