// URLs as the http module reads and prints them: parsing into parts with the usual error texts
// ("parse \"::\": missing protocol scheme"), printing back in normalised form, percent decoding,
// form-encoded query parsing, and the token rules of header names and methods.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvith::stdlib::modules::http {

struct Url {
  std::string scheme;    // lower case
  std::string opaque;    // "mailto:x" keeps "x" here
  std::string userinfo;  // as written (escaped)
  bool hasUser = false;
  std::string host;     // host[:port], "[v6]:port" with brackets
  std::string path;     // decoded
  std::string rawPath;  // the escaped form as written, when it differs from the default escaping
  std::string rawQuery;
  bool forceQuery = false;
  std::string fragment;   // decoded
  bool omitHost = false;  // "http:/x": a scheme and a rooted path without "//"

  // The path in escaped form: the written form when it is a valid encoding, else re-escaped.
  std::string EscapedPath() const;
  // The whole URL in normalised text form.
  std::string String() const;
  // The target of a request line: escaped path (or "/") and "?query".
  std::string RequestUri() const;
  // The host without its port, brackets removed.
  std::string Hostname() const;
};

// Parses an absolute or relative URL; errors read "parse \"<url>\": <reason>".
std::expected<Url, std::string> ParseUrl(std::string_view raw);
// Parses a request target (an absolute path or an absolute URL; no fragment).
std::expected<Url, std::string> ParseRequestTarget(std::string_view raw);

// Decodes %XX escapes; `plusSpace` reads '+' as a space (form encoding). nullopt on a bad escape.
std::optional<std::string> Unescape(std::string_view s, bool plusSpace);
// Percent-escapes every byte that may not stand in a path.
std::string EscapePath(std::string_view s);

// Form-encoded pairs in order of appearance; a pair that does not decode is left out.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// Header names: first letter and every letter after '-' in upper case, the rest lower case; a
// name with a byte that may not stand in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);
bool ValidHeaderName(std::string_view name);
// Header values may not hold line breaks or other control bytes but tab.
bool ValidHeaderValue(std::string_view value);
// A method is a non-empty token.
bool ValidMethod(std::string_view method);

}  // namespace morvith::stdlib::modules::http
