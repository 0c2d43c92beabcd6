// Pattern parsing, specificity, matching and the router's redirects.
#include "stdlib/modules/http/router.h"

#include <fmt/format.h>

#include <mutex>

#include "base/path.h"
#include "base/strconv.h"

namespace morvith::stdlib::modules::http {
namespace {

bool identStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The empty test comes first because name[0] needs a character. "id2" passes and "2id" is refused
// for its first character.
bool validWildcardName(std::string_view name) {
  if (name.empty() || !identStart(name[0])) return false;
  for (char c : name)
    if (!identStart(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Text that Unescape cannot decode is kept as written. Patterns and request paths both go through
// here, so the two sides compare in the same form.
std::string unescapeSegment(std::string_view s) {
  auto u = Unescape(s, false);
  return u ? *u : std::string(s);
}

// The first segment of a path that starts with '/', unescaped, and the rest; "/" alone is the
// segment "/" (a final slash).
std::pair<std::string, std::string_view> firstSegment(std::string_view path) {
  if (path == "/") return {"/", {}};
  // The cut is made on the escaped text and each piece is decoded afterwards, so an escaped slash
  // stays inside its segment. "/a/b" gives "a" and leaves "/b", whose '/' the next call needs.
  path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {unescapeSegment(path), {}};
  return {unescapeSegment(path.substr(0, slash)), path.substr(slash)};
}

// Walks the pattern and the escaped path in step, one segment per turn, starting from segment i.
bool matches(const std::vector<PatternSegment>& segs, size_t i, std::string_view path) {
  for (;;) {
    // Both must run out together. "/files/" parses to "files" plus a multi segment, so the path
    // "/files" ends with one segment left over and does not match. Serve turns that case into a
    // redirect.
    if (path.empty()) return i == segs.size();
    if (i == segs.size()) return false;
    const PatternSegment& seg = segs[i];
    if (seg.multi) return true;
    auto [s, rest] = firstSegment(path);
    // A wildcard takes one segment of whatever text except the final slash. A literal must be
    // equal, and the literal "/" that "{$}" produces equals exactly that final slash.
    if (seg.wild ? s == "/" : s != seg.text) return false;
    ++i;
    path = rest;
  }
}

// How the paths of a first pattern relate to those of a second: kMoreGeneral means the first
// matches all that the second does and more, kOverlaps that they share some paths while each also
// has its own.
enum class Relation { kEquivalent, kMoreGeneral, kMoreSpecific, kDisjoint, kOverlaps };

Relation inverse(Relation r) {
  if (r == Relation::kMoreGeneral) return Relation::kMoreSpecific;
  if (r == Relation::kMoreSpecific) return Relation::kMoreGeneral;
  return r;
}

// Folds the relation of one more segment into that of the segments before it. Equivalent changes
// nothing and disjoint wins over everything. "/{a}/x" against "/y/{b}" is more general, then more
// specific, which makes an overlap: both match "/y/x", but neither contains the other.
Relation combine(Relation a, Relation b) {
  switch (a) {
    case Relation::kEquivalent:
      return b;
    case Relation::kDisjoint:
      return Relation::kDisjoint;
    case Relation::kOverlaps:
      return b == Relation::kDisjoint ? Relation::kDisjoint : Relation::kOverlaps;
    // Here a is kMoreGeneral or kMoreSpecific. When b is neither equivalent nor the opposite of a,
    // it is the same as a, an overlap or disjoint, and in each case b is the result.
    default:
      if (b == Relation::kEquivalent) return a;
      if (b == inverse(a)) return Relation::kOverlaps;
      return b;
  }
}

Relation compareSegments(const PatternSegment& a, const PatternSegment& b) {
  // The multi tests must come before the wild ones, since the parser marks a multi segment as wild
  // too.
  if (a.multi && b.multi) return Relation::kEquivalent;
  if (a.multi) return Relation::kMoreGeneral;
  if (b.multi) return Relation::kMoreSpecific;
  if (a.wild && b.wild) return Relation::kEquivalent;
  // A single wildcard never matches a final slash.
  if (a.wild) return b.text == "/" ? Relation::kDisjoint : Relation::kMoreGeneral;
  if (b.wild) return a.text == "/" ? Relation::kDisjoint : Relation::kMoreSpecific;
  return a.text == b.text ? Relation::kEquivalent : Relation::kDisjoint;
}

// How the sets of paths two patterns match relate.
Relation compare(const RoutePattern& p1, const RoutePattern& p2) {
  const auto& s1 = p1.segments;
  const auto& s2 = p2.segments;
  // Looking at the last segment is enough, as the parser refuses a multi segment elsewhere.
  bool multi1 = !s1.empty() && s1.back().multi;
  bool multi2 = !s2.empty() && s2.back().multi;
  // Without a multi segment a pattern matches paths of one fixed segment count, so "/a" and "/a/b"
  // share none.
  if (s1.size() != s2.size() && !multi1 && !multi2) return Relation::kDisjoint;
  Relation rel = Relation::kEquivalent;
  size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    rel = combine(rel, compareSegments(s1[i], s2[i]));
    if (rel == Relation::kDisjoint) return rel;
  }
  if (s1.size() == s2.size()) return rel;
  // The shorter pattern's multi segment also covers the extra segments of the longer one. "/a/"
  // against "/a/b/c" is equivalent on "a", more general on the second segment, and stays more
  // general.
  if (s1.size() < s2.size() && multi1) return combine(rel, Relation::kMoreGeneral);
  if (s2.size() < s1.size() && multi2) return combine(rel, Relation::kMoreSpecific);
  // The shorter pattern has no multi segment, so it cannot reach the length the longer one needs.
  // This is why "/a" and "/a/" can be registered side by side.
  return Relation::kDisjoint;
}

// Tells whether p matches path itself rather than as something below a subtree. For a multi
// pattern the path must be the subtree's root: "/files/" has two segments and the path "/files/"
// two slashes, so it is exact, while "/files/a/" has three slashes and is not. The path is
// expected to match p already.
bool exactMatch(const RoutePattern* p, std::string_view path) {
  if (!p) return false;
  if (p->segments.empty() || !p->segments.back().multi) return true;
  if (path.empty() || path.back() != '/') return false;
  return p->segments.size() == static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

// Splits the pattern into segments and stops at the first error. "/a/{id}/" becomes the literal
// "a", the wildcard "id" and an unnamed multi segment for the final slash.
std::expected<RoutePattern, std::string> ParseRoutePattern(std::string_view text) {
  RoutePattern p{std::string(text), {}};
  if (!text.starts_with('/')) return std::unexpected(std::string("path must start with '/'"));
  std::vector<std::string> seen;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Each turn starts with rest at a '/': the check above ensures it for the first, and the cut
    // at the next slash below for later ones.
    rest.remove_prefix(1);  // the '/'
    if (rest.empty()) {
      p.segments.push_back({"", true, true});
      break;
    }
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    size_t brace = seg.find('{');
    if (brace == std::string_view::npos) {
      p.segments.push_back({unescapeSegment(seg), false, false});
      continue;
    }
    if (brace != 0)
      return std::unexpected(std::string("bad wildcard segment (must start with '{')"));
    // seg holds at least the '{' here, so back() is valid. A lone "{" fails this test, which
    // leaves at least two characters for the substr below.
    if (seg.back() != '}')
      return std::unexpected(std::string("bad wildcard segment (must end with '}')"));
    std::string_view name = seg.substr(1, seg.size() - 2);
    // Stored as the literal "/", the same text firstSegment gives for a final slash. "/a/{$}"
    // therefore matches "/a/" but nothing below it.
    if (name == "$") {
      if (!rest.empty()) return std::unexpected(std::string("{$} not at end"));
      p.segments.push_back({"/", false, false});
      break;
    }
    // The dots come off before the name is checked, so "{...}" ends up as an empty wildcard and is
    // refused.
    bool multi = name.ends_with("...");
    if (multi) {
      name.remove_suffix(3);
      if (!rest.empty()) return std::unexpected(std::string("{...} wildcard not at end"));
    }
    if (name.empty()) return std::unexpected(std::string("empty wildcard"));
    if (!validWildcardName(name))
      return std::unexpected(fmt::format("bad wildcard name {}", base::Quote(name)));
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return std::unexpected(fmt::format("duplicate wildcard name {}", base::Quote(name)));
    seen.emplace_back(name);
    p.segments.push_back({std::string(name), true, multi});
  }
  return p;
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string withRoot = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string cleaned = base::CleanPath(withRoot);
  // Puts back the final '/' after cleaning, because it decides between a subtree and a plain path.
  // The root already ends in one and must not become "//".
  if (withRoot.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

std::expected<void, std::string> Router::Register(std::string_view text, Handler handler) {
  auto p = ParseRoutePattern(text);
  if (!p) return std::unexpected("invalid URL pattern: " + p.error());
  // Held from the comparisons through the insertion, so two threads cannot both pass the checks
  // with patterns that conflict with each other.
  std::unique_lock lock(mu_);
  for (const Route& r : routes_) {
    // Equal text would also compare as equivalent; testing it first gives the more precise
    // message.
    if (r.pattern.text == text)
      return std::unexpected(fmt::format("pattern {} is already registered", base::Quote(text)));
    Relation rel = compare(*p, r.pattern);
    if (rel == Relation::kEquivalent)
      return std::unexpected(
          fmt::format("pattern {} conflicts with pattern {}: both match the same paths",
                      base::Quote(text), base::Quote(r.pattern.text)));
    // "/a/{x}" and "/{y}/b" both match "/a/b" with no better choice, so the second is refused.
    // Patterns where one contains the other are accepted, and match() relies on that order.
    if (rel == Relation::kOverlaps)
      return std::unexpected(
          fmt::format("pattern {} conflicts with pattern {}: both match some paths and neither is "
                      "more specific",
                      base::Quote(text), base::Quote(r.pattern.text)));
  }
  // The handler is shared so that Serve can keep it after giving up the lock.
  routes_.push_back({std::move(*p), std::make_shared<const Handler>(std::move(handler))});
  return {};
}

// The caller must hold mu_, and the result is valid only while it does, since a registration can
// move the elements of routes_. Two routes matching the same path are always ordered by
// specificity, because Register refuses the other cases, so one pass finds the best whatever the
// registration order.
const Router::Route* Router::match(std::string_view path) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (!matches(r.pattern.segments, 0, path)) continue;
    if (!best || compare(r.pattern, best->pattern) == Relation::kMoreSpecific) best = &r;
  }
  return best;
}

void Router::Serve(ServerRequest& r, ResponseWriter& w) const {
  // Matching uses the escaped form so that only real slashes separate segments.
  std::string escaped = r.url.EscapedPath();
  std::string path = CleanRequestPath(escaped);
  std::shared_ptr<const Handler> handler;
  {
    std::shared_lock lock(mu_);
    const Route* route = match(path);
    // Tries the path with a '/' added even when a broader route matched. With "/" and "/files/"
    // registered, "/files" matches "/" inexactly and is redirected to "/files/".
    if (!exactMatch(route ? &route->pattern : nullptr, path) && !path.ends_with('/')) {
      std::string slashed = path + "/";
      const Route* subtree = match(slashed);
      // Only the root of a subtree counts. If "/" alone is registered, "/x/" matches it with two
      // slashes against one segment, so "/x" is not redirected.
      if (exactMatch(subtree ? &subtree->pattern : nullptr, slashed)) {
        // The route is no longer needed, so the reply is written without keeping registrations
        // waiting.
        lock.unlock();
        std::string location = EscapePath(CleanRequestPath(r.url.path) + "/");
        if (!r.url.rawQuery.empty()) location += "?" + r.url.rawQuery;
        RedirectReply(r, w, location, 301);
        return;
      }
    }
    // An unclean path is redirected whether or not a route matched, so a 404 can come only after
    // the client asks for the cleaned path.
    if (path != escaped) {
      lock.unlock();
      std::string location = path;
      if (!r.url.rawQuery.empty()) location += "?" + r.url.rawQuery;
      RedirectReply(r, w, location, 301);
      return;
    }
    // Copies the shared pointer while the lock is held. The handler then runs without the lock, so
    // a slow one does not block Register and it may register routes itself.
    if (route) handler = route->handler;
  }
  if (!handler) {
    NotFoundReply(w);
    return;
  }
  (*handler)(r, w);
}

}  // namespace morvith::stdlib::modules::http
