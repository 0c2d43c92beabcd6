// Header sets and the standard replies (errors, not found, redirects).
#include "stdlib/modules/http/exchange_types.h"

#include <algorithm>

#include "stdlib/modules/http/status.h"

namespace morvith::stdlib::modules::http {

// Canonicalizes the name first, so spellings with the same canonical form meet in one entry. A
// known name keeps its place in entries_ and an unknown one goes to the end, which keeps first-set
// order.
void Headers::Set(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  for (auto& [k, values] : entries_) {
    if (k == key) {
      values.assign(1, std::move(value));
      return;
    }
  }
  entries_.push_back({std::move(key), {std::move(value)}});
}

void Headers::Add(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  for (auto& [k, values] : entries_) {
    if (k == key) {
      values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back({std::move(key), {std::move(value)}});
}

void Headers::Del(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  // Drops the name with all its values; an absent name changes nothing.
  std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

// An absent name and an empty first value both give "", so a caller that must tell them apart asks
// Has.
std::string Headers::Get(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  for (const auto& [k, values] : entries_)
    if (k == key && !values.empty()) return values.front();
  return "";
}

bool Headers::Has(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return e.first == key; });
}

void ErrorReply(ResponseWriter& w, std::string_view message, int status) {
  Headers& h = w.header();
  // A length set earlier would describe another body than the message written below. All header
  // changes come before WriteHeader, because later ones have no effect.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  // Keeps a browser from guessing that a message containing markup is HTML.
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  (void)w.Write(body);
}

void NotFoundReply(ResponseWriter& w) { ErrorReply(w, "404 page not found", 404); }

// One pass over the input, so the & of an entity just written is not escaped again: a<b&c becomes
// a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// With "," the pairs a=1, b=2, a=3 become a=1,3 and b=2. Each pair searches the result linearly,
// which suits short lists.
std::vector<std::pair<std::string, std::string>> JoinRepeated(
    std::vector<std::pair<std::string, std::string>> pairs, std::string_view separator) {
  std::vector<std::pair<std::string, std::string>> joined;
  for (auto& [k, v] : pairs) {
    auto it =
        std::find_if(joined.begin(), joined.end(), [&](const auto& e) { return e.first == k; });
    if (it == joined.end()) {
      joined.emplace_back(std::move(k), std::move(v));
    } else {
      it->second += separator;
      it->second += v;
    }
  }
  return joined;
}

void RedirectReply(ServerRequest& r, ResponseWriter& w, std::string_view location, int status) {
  Headers& h = w.header();
  // Read before the type is set below; otherwise a GET would always seem to have one and get no
  // body. A type already present means that no default body is added.
  bool hadType = h.Has("Content-Type");
  h.Set("Location", std::string(location));
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  // HEAD gets the Content-Type of the GET answer but no body.
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"" + HtmlEscape(location) + "\">";
    body += StatusText(status);
    body += "</a>.\n\n";
    (void)w.Write(body);
  }
}

}  // namespace morvith::stdlib::modules::http
