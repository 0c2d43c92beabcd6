// Each function takes its compiled pattern from the module's cache (pattern.h) and keeps nothing
// else between calls.
#include "stdlib/modules/regex/regex.h"

#include <re2/re2.h>

#include "stdlib/library.h"
#include "stdlib/modules/regex/matcher.h"
#include "stdlib/modules/regex/pattern.h"

namespace morvith::stdlib::modules::regex {
namespace {

using value::MakeString;

// The checked arguments of one call: the compiled pattern, the text, and the third argument.
struct Call {
  // Shared ownership: another task may push this pattern out of the cache during the call, and
  // this reference keeps it alive until the call is done.
  std::shared_ptr<const CompiledPattern> compiled;
  // The two views borrow the bytes of the argument strings, so a Call must not outlive the
  // arguments it was made from.
  std::string_view pattern;
  std::string_view text;
  // Points at args[2], already checked for its type, so a body may read it as an integer or string
  // without testing. It is null for Third::kNone.
  const Value* third = nullptr;
};

// The values index kParams and kTypes in run, so the order here and the order of both tables must
// stay the same.
enum class Third { kNone, kLimit, kTemplate };

// Checks the count, then the types (one message for any position), then compiles the pattern,
// and runs body(call, matcher) on success.
template <class Body>
Value run(Args args, std::string_view fn, Third third, Body body) {
  // Wording for a wrong count; kTypes below is the wording for a wrong type. Both hold one entry
  // per Third value.
  static constexpr std::string_view kParams[] = {"pattern, string", "pattern, string, n",
                                                 "pattern, string, repl"};
  static constexpr std::string_view kTypes[] = {"(string, string)", "(string, string, int)",
                                                "(string, string, string)"};
  const auto kind = static_cast<size_t>(third);
  std::string name = "regex." + std::string(fn);
  size_t want = third == Third::kNone ? 2 : 3;
  // This has to come before the type checks: args[2] is read below only because the count is known
  // to be 3 by then.
  if (args.size() != want) return Fail(Requires(name, want, kParams[kind]));
  const auto* pattern = args[0].as<value::String>();
  const auto* text = args[1].as<value::String>();
  // Without a third argument the first test short-circuits, so args[2] is not touched when there
  // are only two.
  bool thirdOk =
      third == Third::kNone || (third == Third::kLimit ? args[2].isInteger() : args[2].isString());
  if (!pattern || !text || !thirdOk) return Fail(ArgumentsMustBe(name, kTypes[kind]));
  // Compiled only after the types are known to be right, so a call with both a bad pattern and a
  // wrong type reports the type.
  auto compiled = CachedPattern(pattern->view());
  if (!compiled) return Fail(std::move(compiled.error()));
  Call call{std::move(*compiled), pattern->view(), text->view(),
            third == Third::kNone ? nullptr : &args[2]};
  // The matcher keeps a reference to the RE2 object that `call` owns. As `call` is declared first,
  // it is destroyed after the matcher.
  Matcher m(*call.compiled->re, call.text, call.compiled->mayMatchInsideCharacter);
  return body(call, m);
}

// Asks for zero slots, since only the yes or no is needed; no group may be read after such a find.
Value MatchFn(Args args) {
  return run(args, "Match", Third::kNone,
             [](const Call&, Matcher& m) { return Ok(Value::Boolean(m.find(0, 0))); });
}

// One slot is enough for the whole match. An empty match and no match both give "", and
// FindStringIndex can tell them apart.
Value FindString(Args args) {
  return run(args, "FindString", Third::kNone, [](const Call&, Matcher& m) {
    return Ok(MakeString(m.find(0, 1) ? m.group(0) : ""));
  });
}

// A limit of 0 gives an empty array, as the walk ends before its first search. With a* on "baac"
// and a negative limit the result is "", "aa", "": the empty match at offset 3 is skipped because
// "aa" ended there.
Value FindAllString(Args args) {
  return run(args, "FindAllString", Third::kLimit, [](const Call& c, Matcher& m) {
    std::vector<Value> found;
    m.each(c.third->asInteger(), 1, [&] { found.push_back(MakeString(m.group(0))); });
    return Ok(value::MakeArray(std::move(found)));
  });
}

// The offsets count bytes, end excluded: b+ on "abbc" gives [1, 3]. The groups are read only after
// a successful find.
Value FindStringIndex(Args args) {
  return run(args, "FindStringIndex", Third::kNone, [](const Call&, Matcher& m) {
    bool found = m.find(0, 1);
    return Ok(value::MakeArray(
        {Value::Integer(found ? m.start(0) : -1), Value::Integer(found ? m.end(0) : -1)}));
  });
}

Value ReplaceAllString(Args args) {
  return run(args, "ReplaceAllString", Third::kTemplate, [](const Call& c, Matcher& m) {
    // The template is read against this pattern because a ${name} reference needs its group names.
    // It is built once per call and then expanded for each match.
    Template repl(c.third->as<value::String>()->view(), *c.compiled->re);
    return Ok(MakeString(m.replaceAll(repl)));
  });
}

// Collects the text between matches. With pattern "," on "a,b,c" and n = 2, the first match adds
// "a" and moves pieceStart to 2, the second finds one piece already kept and sets `full`, and the
// rest "b,c" is added after the walk.
Value Split(Args args) {
  return run(args, "Split", Third::kLimit, [](const Call& c, Matcher& m) {
    int64_t n = c.third->asInteger();
    std::string_view s = c.text;
    if (n == 0) return Ok(value::MakeArray({}));
    // An empty text still counts as one empty piece, unless the pattern is empty too: then the
    // walk finds one empty match at 0 and the result is an empty array.
    if (!c.pattern.empty() && s.empty()) return Ok(value::MakeArray({MakeString("")}));
    std::vector<Value> pieces;
    int64_t pieceStart = 0;
    int64_t lastStart = 0;  // start of the last match walked
    bool full = false;
    m.each(n, 1, [&] {
      // A positive n keeps the unsplit rest as the last of n pieces.
      full = full || (n > 0 && static_cast<int64_t>(pieces.size()) == n - 1);
      // The walk may go on after this, but pieceStart and lastStart must stay put so that the rest
      // begins after the last match that was used.
      if (full) return;
      lastStart = m.start(0);
      // A match ending at 0 is an empty one at the very start, which would only add an empty first
      // piece.
      if (m.end(0) != 0) {
        pieces.push_back(MakeString(s.substr(static_cast<size_t>(pieceStart),
                                             static_cast<size_t>(lastStart - pieceStart))));
      }
      pieceStart = m.end(0);
    });
    // A last match that starts at the end of the text leaves nothing behind it. An empty pattern
    // on "abc" so gives "a", "b", "c" with no trailing "", while "," on "a," starts its match at 1
    // and does give "a", "".
    if (lastStart != static_cast<int64_t>(s.size())) {
      pieces.push_back(MakeString(s.substr(static_cast<size_t>(pieceStart))));
    }
    return Ok(value::MakeArray(std::move(pieces)));
  });
}

// The whole match, then each group ("" for one that took no part).
Value submatchTexts(const Matcher& m) {
  // The last find must have asked for groupCount() + 1 slots, or the higher groups would have no
  // positions to read.
  std::vector<Value> texts;
  texts.reserve(static_cast<size_t>(m.groupCount()) + 1);
  for (int g = 0; g <= m.groupCount(); ++g) texts.push_back(MakeString(m.group(g)));
  return value::MakeArray(std::move(texts));
}

// No match gives an empty array, whereas a match gives at least the whole text of it: (a)(b)? on
// "ac" gives "a", "a", "".
Value FindStringSubmatch(Args args) {
  return run(args, "FindStringSubmatch", Third::kNone, [](const Call&, Matcher& m) {
    if (!m.find(0, m.groupCount() + 1)) return Ok(value::MakeArray({}));
    return Ok(submatchTexts(m));
  });
}

Value FindAllStringSubmatch(Args args) {
  return run(args, "FindAllStringSubmatch", Third::kLimit, [](const Call& c, Matcher& m) {
    std::vector<Value> found;
    // The groups are copied into strings inside the callback, because the next step of the walk
    // overwrites the matcher's positions.
    m.each(c.third->asInteger(), m.groupCount() + 1, [&] { found.push_back(submatchTexts(m)); });
    return Ok(value::MakeArray(std::move(found)));
  });
}

// Gives two integers per group, the whole match first. A group that took no part keeps its place
// as -1, -1, so group g is at 2g and 2g + 1: (a)(b)? on "ac" gives [0, 1, 0, 1, -1, -1].
Value FindStringSubmatchIndex(Args args) {
  return run(args, "FindStringSubmatchIndex", Third::kNone, [](const Call&, Matcher& m) {
    if (!m.find(0, m.groupCount() + 1)) return Ok(value::MakeArray({}));
    std::vector<Value> spans;
    for (int g = 0; g <= m.groupCount(); ++g) {
      spans.push_back(Value::Integer(m.start(g)));
      spans.push_back(Value::Integer(m.end(g)));
    }
    return Ok(value::MakeArray(std::move(spans)));
  });
}

std::string doc(std::string_view name, std::string_view summary, std::string_view syntax) {
  return Help(name, summary).Syntax(syntax);
}

}  // namespace

// Each entry is the script name, its help and its function. The name in error messages is the one
// passed to run, so renaming a function means changing it there too.
value::Ref<value::Module> Module() {
  return MakeModule(
      "regex",
      {
          {"Match",
           doc("Match",
               "reports whether the pattern matches the byte slice s. The pattern syntax is "
               "that of RE2.",
               "regex.Match(pattern string, s string) (boolean, error)"),
           MatchFn},
          {"FindString",
           doc("FindString",
               "returns a string holding the text of the leftmost match of the regular "
               "expression in s, or an empty string if there is no match.",
               "regex.FindString(pattern string, s string) (string, error)"),
           FindString},
          {"FindAllString",
           doc("FindAllString",
               "returns a slice of all successive matches of the regular expression in s. If "
               "n < 0, returns all matches.",
               "regex.FindAllString(pattern string, s string, n int) (array, error)"),
           FindAllString},
          {"FindStringIndex",
           doc("FindStringIndex",
               "returns a two-element array of integers defining the location of the leftmost "
               "match in s of the regular expression. The match itself is at s[loc[0]:loc[1]]. "
               "Returns [-1, -1] if no match.",
               "regex.FindStringIndex(pattern string, s string) (array, error)"),
           FindStringIndex},
          {"ReplaceAllString",
           doc("ReplaceAllString",
               "returns a copy of src, replacing matches of the pattern with the replacement "
               "string.",
               "regex.ReplaceAllString(pattern string, s string, repl string) (string, error)"),
           ReplaceAllString},
          {"Split",
           doc("Split",
               "slices the string into substrings separated by the expression and returns an "
               "array of the substrings between those expression matches. If n < 0, all "
               "substrings are returned.",
               "regex.Split(pattern string, s string, n int) (array, error)"),
           Split},
          {"FindStringSubmatch",
           doc("FindStringSubmatch",
               "returns an array of strings holding the text of the leftmost match of the "
               "regular expression in s and the matches, if any, of its subexpressions "
               "(capture groups). The whole match is at index 0, first capture group at index "
               "1, etc.",
               "regex.FindStringSubmatch(pattern string, s string) (array, error)"),
           FindStringSubmatch},
          {"FindAllStringSubmatch",
           doc("FindAllStringSubmatch",
               "returns an array of arrays of strings holding the text of all matches of the "
               "regular expression in s and the matches of their subexpressions. If n < 0, "
               "returns all matches.",
               "regex.FindAllStringSubmatch(pattern string, s string, n int) (array, error)"),
           FindAllStringSubmatch},
          {"FindStringSubmatchIndex",
           doc("FindStringSubmatchIndex",
               "returns an array of integers defining the location of the leftmost match and "
               "its submatches in s. The match itself is at indices [0:1], first submatch at "
               "[2:3], etc. Returns empty array if no match.",
               "regex.FindStringSubmatchIndex(pattern string, s string) (array, error)"),
           FindStringSubmatchIndex},
      });
}

}  // namespace morvith::stdlib::modules::regex
