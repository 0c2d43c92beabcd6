// Naming rules: camelCase variables, camelCase or PascalCase functions, PascalCase types. They
// read the lexer's tokens, so names inside comments and string literals are never seen.
#include <fmt/core.h>

#include <array>

#include "base/name_table.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "lint/rule.h"

namespace morvith::lint {

namespace {

using syntax::TokenType;

constexpr std::array<std::string_view, 10> kCommonAbbreviationsList = {
    "id", "url", "http", "api", "json", "xml", "sql", "db", "ui", "os"};
constexpr auto kCommonAbbreviations = base::PackNames<kCommonAbbreviationsList>();

// Compares the whole name without regard to case: "URL" and "Id" match, "userId" does not.
bool isCommonAbbreviation(std::string_view name) {
  std::string lower = base::ToLower(name);
  for (std::string_view a : kCommonAbbreviations) {
    if (lower == a) return true;
  }
  return false;
}

// Yields at least one piece, even for an empty name, and keeps empty pieces: "a__b" gives "a", ""
// and "b". The pieces are views into the caller's text, which has to outlive them.
std::vector<std::string_view> splitUnderscores(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = name.find('_');
    pieces.push_back(name.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    name.remove_prefix(at + 1);
  }
}

// The first character upper-cased (or lower-cased), the rest unchanged.
std::string withFirst(std::string_view s, bool upper) {
  if (s.empty()) return "";
  // Decodes a whole character rather than a byte, so a multi-byte first letter is not cut in two;
  // r.size is where the unchanged rest begins.
  base::DecodedRune r = base::DecodeRune(s);
  std::string out = base::RuneToString(upper ? base::ToUpper(r.rune) : base::ToLower(r.rune));
  out += s.substr(static_cast<size_t>(r.size));
  return out;
}

// Unlike withFirst, this also lower-cases the rest: "HTTP" becomes "Http".
std::string titleCase(std::string_view piece) {
  if (piece.empty()) return "";
  base::DecodedRune r = base::DecodeRune(piece);
  return base::RuneToString(base::ToUpper(r.rune)) +
         base::ToLower(piece.substr(static_cast<size_t>(r.size)));
}

// The first piece lower-cased (or title-cased), every later non-empty piece title-cased.
std::string joinPieces(std::string_view name, bool titleFirst) {
  // pieces[0] exists for every input because the split yields at least one piece. "user_NAME"
  // gives "userName" with titleFirst off and "UserName" with it on; the empty pieces of doubled or
  // trailing underscores add nothing.
  std::vector<std::string_view> pieces = splitUnderscores(name);
  std::string out = titleFirst ? titleCase(pieces[0]) : base::ToLower(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) out += titleCase(pieces[i]);
  return out;
}

// Looks at the first byte alone, so an empty name is neither upper nor lower.
bool firstUpper(std::string_view s) {
  return !s.empty() && IsUpperByte(static_cast<unsigned char>(s[0]));
}
bool firstLower(std::string_view s) {
  return !s.empty() && IsLowerByte(static_cast<unsigned char>(s[0]));
}

// Token-pair scan: when `trigger` accepts a token, the next token is consumed and handed over
// with it; the scan ends at an EOF read in trigger position.
template <class Trigger, class Examine>
void scanPairs(const SourceFile& source, Trigger trigger, Examine examine) {
  // The lexer stage stores the EOF token too, so the list is not empty and size() - 1 is a valid
  // index.
  const auto& tokens = source.tokens();
  size_t i = 0;
  auto next = [&]() -> const LexToken& {
    // Reading past the end repeats the last token, the EOF. If an EOF was consumed as the second
    // half of a pair, the loop therefore still meets one in trigger position and stops.
    const LexToken& t = tokens[std::min(i, tokens.size() - 1)].token;
    ++i;
    return t;
  };
  for (;;) {
    const LexToken& t = next();
    if (t.Type == TokenType::kEof) return;
    // The second token is consumed here and is not tested as a trigger itself, so pairs do not
    // overlap.
    if (trigger(t)) examine(t, next());
  }
}

// Checks names by looking at two neighbouring tokens, without a parse tree: a name counts as a
// variable because of the token beside it.
class VariableNamingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "variable-naming"; }
  std::string_view Description() const override {
    return "Variables should follow camelCase naming convention";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  // The abbreviation test admits names that isCamelCase turns down, such as "URL" or "ID", which
  // begin with a capital.
  static bool isValid(std::string_view name) {
    return (name.size() == 1 && firstLower(name)) || isCamelCase(name) ||
           isCommonAbbreviation(name);
  }
  static std::string suggest(std::string_view name) {
    // Underscores are handled first because joining the pieces also settles the case of the first
    // letter: "User_name" gives "userName". Without underscores only the first letter changes,
    // "UserName" to "userName"; other names come back as they are.
    if (name.find('_') != std::string_view::npos) return joinPieces(name, false);
    if (firstUpper(name)) return withFirst(name, false);
    return std::string(name);
  }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    auto report = [&](const LexToken& name) {
      out.push_back(
          issue(source, IssueType::kWarning, name.Line, name.Column,
                fmt::format("Variable '{}' should follow camelCase naming convention", name.Value),
                suggest(name.Value)));
    };
    scanPairs(
        source,
        [](const LexToken& t) {
          // An identifier is a trigger so that the token after it can show whether it is being
          // assigned; kVar and kAssign are triggers so that the identifier after them is looked
          // at.
          return t.Type == TokenType::kVar || t.Type == TokenType::kAssign ||
                 t.Type == TokenType::kIdentifier;
        },
        [&](const LexToken& first, const LexToken& second) {
          // For the tokens kVar, "user_name", kAssign, number, the first pair reports the name and
          // the second pair, kAssign with the number, reports nothing. For "user_name" followed by
          // kShortAssign, the identifier is the first half of the pair and is reported from there.
          if (first.Type == TokenType::kIdentifier) {
            if ((second.Type == TokenType::kAssign || second.Type == TokenType::kShortAssign) &&
                !isValid(first.Value)) {
              report(first);
            }
          } else if (second.Type == TokenType::kIdentifier && !isValid(second.Value)) {
            report(second);
          }
        });
    return out;
  }
};

// Accepts either letter case at the start, so it does not check whether the case fits the
// function's visibility; in practice an underscore or a first byte that is not a letter leads to a
// finding.
class FunctionNamingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "function-naming"; }
  std::string_view Description() const override {
    return "Functions should follow camelCase (private) or PascalCase (exported) naming "
           "convention";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  static std::string suggest(std::string_view name) {
    if (name.find('_') == std::string_view::npos) return std::string(name);
    // The first letter's case is kept, since it is what tells exported from private: "get_user"
    // gives "getUser" and "Get_user" gives "GetUser".
    return joinPieces(name, firstUpper(name));
  }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    scanPairs(
        source,
        [](const LexToken& t) {
          return t.Type == TokenType::kFunc || t.Type == TokenType::kFunction;
        },
        [&](const LexToken&, const LexToken& name) {
          // A keyword followed by something other than an identifier has no name to judge; that
          // token is consumed all the same.
          if (name.Type != TokenType::kIdentifier) return;
          if (isCamelCase(name.Value) || isPascalCase(name.Value)) return;
          out.push_back(
              issue(source, IssueType::kWarning, name.Line, name.Column,
                    fmt::format("Function '{}' should follow proper naming convention", name.Value),
                    suggest(name.Value)));
        });
    return out;
  }
};

// Judges the identifier directly after a kType token; a use of the type elsewhere is not examined,
// so a badly named type is reported where that token introduces it.
class TypeNamingRule : public Rule {
 public:
  using Rule::Rule;
  std::string_view Name() const override { return "type-naming"; }
  std::string_view Description() const override {
    return "Types should follow PascalCase naming convention";
  }
  lint::Severity Severity() const override { return IssueType::kWarning; }

  static std::string suggest(std::string_view name) {
    // Both "user_account" and "userAccount" lead to "UserAccount", the first by title-casing each
    // piece, the second by raising its first letter. The split has to come first, or
    // "user_account" would become "User_account".
    if (name.find('_') != std::string_view::npos) {
      std::string out;
      for (std::string_view piece : splitUnderscores(name)) out += titleCase(piece);
      return out;
    }
    if (firstLower(name)) return withFirst(name, true);
    return std::string(name);
  }

  CheckResult CheckSource(const SourceFile& source) const override {
    std::vector<Issue> out;
    scanPairs(
        source, [](const LexToken& t) { return t.Type == TokenType::kType; },
        [&](const LexToken&, const LexToken& name) {
          if (name.Type != TokenType::kIdentifier || isPascalCase(name.Value)) return;
          out.push_back(
              issue(source, IssueType::kWarning, name.Line, name.Column,
                    fmt::format("Type '{}' should follow PascalCase naming convention", name.Value),
                    suggest(name.Value)));
        });
    return out;
  }
};

}  // namespace

// The rule classes are local to this source, so these factories are how other code obtains them,
// as plain Rule pointers.
std::unique_ptr<Rule> MakeVariableNamingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<VariableNamingRule>(std::move(c));
}
std::unique_ptr<Rule> MakeFunctionNamingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<FunctionNamingRule>(std::move(c));
}
std::unique_ptr<Rule> MakeTypeNamingRule(std::shared_ptr<const Config> c) {
  return std::make_unique<TypeNamingRule>(std::move(c));
}

}  // namespace morvith::lint
