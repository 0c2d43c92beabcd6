// URL parsing and printing, percent coding, query parsing and header-name rules.
#include "stdlib/modules/http/url.h"

#include <fmt/format.h>

#include <optional>

#include "base/strconv.h"

namespace morvith::stdlib::modules::http {
namespace {

enum class Mode { kPath, kHost, kQueryComponent, kFragment };

bool alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sub-delimiters of URI syntax: ! $ & ' ( ) * + , ; =
bool subDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

bool shouldEscape(unsigned char c, Mode mode) {
  if (alnum(c) || c == '-' || c == '_' || c == '.' || c == '~') return false;
  if (mode == Mode::kHost &&
      (subDelim(c) || c == ':' || c == '[' || c == ']' || c == '<' || c == '>' || c == '"'))
    return false;
  bool reserved = c == '$' || c == '&' || c == '+' || c == ',' || c == '/' || c == ':' ||
                  c == ';' || c == '=' || c == '?' || c == '@';
  if (reserved) {
    if (mode == Mode::kPath) return c == '?';
    if (mode == Mode::kQueryComponent) return true;
    if (mode == Mode::kFragment) return false;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::expected<std::string, std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return std::unexpected(fmt::format("invalid URL escape {}", base::Quote(bad)));
      }
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
        return std::unexpected(fmt::format("invalid URL escape {}", base::Quote(s.substr(i, 3))));
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
      continue;
    }
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 &&
        shouldEscape(static_cast<unsigned char>(c), mode))
      return std::unexpected(
          fmt::format("invalid character {} in host name", base::Quote(std::string_view(&c, 1))));
    out += c == '+' && mode == Mode::kQueryComponent ? ' ' : c;
  }
  return out;
}

// Whether s is a valid escaped form for the mode (it may keep some characters unescaped).
bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    if (subDelim(c) || c == ':' || c == '@' || c == '[' || c == ']' || c == '%') continue;
    if (shouldEscape(c, mode)) return false;
  }
  return true;
}

bool validPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::expected<std::string, std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("missing ']' in host"));
    std::string_view colonPort = host.substr(close + 1);
    if (!validPort(colonPort))
      return std::unexpected(fmt::format("invalid port {} after host", base::Quote(colonPort)));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validPort(colonPort))
      return std::unexpected(fmt::format("invalid port {} after host", base::Quote(colonPort)));
  }
  return unescape(host, Mode::kHost);
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = alnum(c) || subDelim(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '~' ||
              c == '%' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> setPath(Url& u, std::string_view p) {
  auto path = unescape(p, Mode::kPath);
  if (!path) return std::unexpected(path.error());
  u.path = std::move(*path);
  u.rawPath = escape(u.path, Mode::kPath) == p ? "" : std::string(p);
  return {};
}

std::expected<Url, std::string> parse(std::string_view raw, bool viaRequest) {
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f)
      return std::unexpected(std::string("net/url: invalid control character in URL"));
  if (raw.empty() && viaRequest) return std::unexpected(std::string("empty url"));
  Url u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(std::string("missing protocol scheme"));
      u.scheme = std::string(raw.substr(0, i));
      for (char& ch : u.scheme)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (viaRequest) return std::unexpected(std::string("invalid URI for request"));
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return std::unexpected(std::string("first path segment in URL cannot contain colon"));
  }
  if ((!u.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo))
        return std::unexpected(std::string("net/url: invalid userinfo"));
      u.userinfo = std::string(userinfo);
      u.hasUser = true;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return std::unexpected(host.error());
    u.host = std::move(*host);
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    u.omitHost = true;
  }
  if (auto r = setPath(u, rest); !r) return std::unexpected(r.error());
  return u;
}

std::string wrap(std::string_view raw, const std::string& reason) {
  return fmt::format("parse {}: {}", base::Quote(raw), reason);
}

}  // namespace

std::expected<Url, std::string> ParseUrl(std::string_view raw) {
  std::string_view body = raw;
  std::string_view fragment;
  bool hasFragment = false;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    body = raw.substr(0, hash);
    fragment = raw.substr(hash + 1);
    hasFragment = true;
  }
  auto u = parse(body, false);
  if (!u) return std::unexpected(wrap(raw, u.error()));
  if (hasFragment) {
    auto f = unescape(fragment, Mode::kFragment);
    if (!f) return std::unexpected(wrap(raw, f.error()));
    u->fragment = std::move(*f);
  }
  return u;
}

std::expected<Url, std::string> ParseRequestTarget(std::string_view raw) {
  auto u = parse(raw, true);
  if (!u) return std::unexpected(wrap(raw, u.error()));
  return u;
}

std::string Url::EscapedPath() const {
  if (!rawPath.empty() && validEncoded(rawPath, Mode::kPath)) {
    auto decoded = unescape(rawPath, Mode::kPath);
    if (decoded && *decoded == path) return rawPath;
  }
  if (path == "*") return "*";
  return escape(path, Mode::kPath);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if ((!scheme.empty() || !host.empty() || hasUser) && !(omitHost && host.empty() && !hasUser)) {
      if (!host.empty() || !path.empty() || hasUser) out += "//";
      if (hasUser) out += userinfo + "@";
      if (!host.empty()) out += escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + escape(fragment, Mode::kFragment);
  return out;
}

std::string Url::RequestUri() const {
  std::string out = opaque;
  if (out.empty()) {
    out = EscapedPath();
    if (out.empty()) out = "/";
  } else if (out.starts_with("//")) {
    out = scheme + ":" + out;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  return out;
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (h.starts_with('[')) {
    size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  return std::string(h.substr(0, h.rfind(':')));
}

std::optional<std::string> Unescape(std::string_view s, bool plusSpace) {
  auto r = unescape(s, plusSpace ? Mode::kQueryComponent : Mode::kPath);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string EscapePath(std::string_view s) { return escape(s, Mode::kPath); }

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), Mode::kQueryComponent);
    auto value =
        unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), Mode::kQueryComponent);
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

namespace {

bool tokenByte(unsigned char c) {
  if (alnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
  }
  return false;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name)
    if (!tokenByte(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!tokenByte(c)) return false;
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value)
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  return true;
}

bool ValidMethod(std::string_view method) { return ValidHeaderName(method); }

}  // namespace morvith::stdlib::modules::http
