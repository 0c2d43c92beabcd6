// The client road over libcurl. Redirects are followed here rather than by libcurl so that the
// method and body rules, the hop limit and the scheme check are ours.
#include "stdlib/modules/http/exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/strconv.h"
#include "stdlib/modules/http/curl_library.h"
#include "stdlib/modules/http/status.h"
#include "stdlib/modules/http/url.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::http {
namespace {

constexpr int kMaxRedirects = 10;
// Applies to each connection attempt even when the caller set no overall limit.
constexpr long kConnectTimeoutMs = 30000;
constexpr const char* kUserAgent = "Morvith-http-client/1.1";

// One connection cache, DNS cache and TLS session cache for every client call of the process.
class Shared {
 public:
  // Needs a successful LoadCurl first, because the constructor calls through Curl(). The object is
  // never deleted, so its mutexes outlast any handle still using the share.
  static CURLSH* Handle() {
    static Shared* shared = new Shared();  // lives for the process
    return shared->share_;
  }

 private:
  Shared() {
    share_ = Curl().share_init();
    // The lock callbacks and their user pointer are set before any kind of data is shared. libcurl
    // passes `this` back as `self`, which is how the static functions find the mutexes.
    Curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    Curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    Curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // There is one mutex per kind of data. The access argument is ignored, so shared reads exclude
  // each other just as writes do.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->mu_[static_cast<size_t>(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kLocks> mu_;
};

// A response body as it arrives: pieces of at most 1 MiB, so growing it never copies what came
// before nor holds a doubled buffer, and joined once at the end.
class BodyPieces {
 public:
  size_t size() const { return size_; }
  // Fills the last piece before opening another: 20 bytes arriving when 8 are free put 8 into the
  // old piece and 12 into a new one.
  void Append(const char* p, size_t n) {
    while (n > 0) {
      if (pieces_.empty() || pieces_.back().size() == kPiece) {
        pieces_.emplace_back();
        // The first piece grows on demand, so a small answer does not take a whole MiB. Once a
        // full piece has arrived, later ones are reserved at full size and never reallocate.
        if (size_ >= kPiece) pieces_.back().reserve(kPiece);
      }
      std::string& last = pieces_.back();
      size_t take = std::min(n, kPiece - last.size());
      last.append(p, take);
      p += take;
      n -= take;
      size_ += take;
    }
  }
  // The whole body; each piece is freed as soon as it is copied.
  std::string Join() {
    // A body of one piece is moved out without copying, and an absent body falls through to an
    // empty string. Either way the pieces are used up, so this is called once per transfer.
    if (pieces_.size() == 1) return std::move(pieces_.front());
    std::string out;
    out.reserve(size_);
    for (std::string& piece : pieces_) {
      out += piece;
      std::string().swap(piece);
    }
    return out;
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  std::vector<std::string> pieces_;
  size_t size_ = 0;
};

// What the callbacks collect for one hop. Send makes a new one per pass, so nothing from a
// redirect answer leaks into the next.
struct Transfer {
  BodyPieces body;
  std::string statusLine;
  HeaderList headers;
  bool headersDone = false;
  bool tooLarge = false;
};

// Counted after decoding, so a small compressed answer cannot unpack into an unbounded one.
size_t onBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The stored size never exceeds the limit, so the subtraction cannot wrap. With 63 MiB held, a
  // further 1 MiB is still accepted and one byte more is refused.
  if (size * n > kMaxResponseBody - t->body.size()) {
    t->tooLarge = true;
    return 0;  // ends the transfer at once
  }
  t->body.Append(p, size * n);
  return size * n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl calls this once per header line, with the line ending included, hence the trimming.
// Names are stored in canonical form, which lets later code compare them directly.
size_t onHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(p, size * n);
  // A status line opens a new header block, for example after an interim 1xx answer. Clearing what
  // came before leaves only the last block in the response.
  if (line.starts_with("HTTP/")) {
    t->statusLine = std::string(trim(line));
    t->headers.clear();
    t->headersDone = false;
  } else if (trim(line).empty()) {
    t->headersDone = true;
  } else if ((line[0] == ' ' || line[0] == '\t') && !t->headers.empty()) {
    // A line starting with a blank continues the previous header, so its text is joined to that
    // value with a single space.
    t->headers.back().second += " ";
    t->headers.back().second += trim(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(CanonicalHeaderKey(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
  }
  // Any count other than the full size would make libcurl abort the transfer.
  return size * n;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The upper-case name wins; a variable set to the empty string counts as unset and falls back to
// the lower-case one.
std::string envEither(const char* upper, const char* lower) {
  std::string v = env(upper);
  return v.empty() ? env(lower) : v;
}

bool loopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

// The proxy the environment names for this URL, or "" for none. Loopback hosts never go
// through a proxy.
std::string proxyFor(const Url& u) {
  std::string host = u.Hostname();
  if (loopback(host)) return "";
  std::string noProxy = envEither("NO_PROXY", "no_proxy");
  if (noProxy == "*") return "";
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Cuts a port off the entry, so "example.com:8080" exempts that host on every port. Entries
    // containing ']' are left whole.
    if (size_t colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(']') == entry.npos)
      entry = entry.substr(0, colon);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    if (entry.empty()) continue;
    // Matches the host itself or a subdomain. With entry "example.com", "api.example.com" matches
    // because the character before the suffix is a dot; "badexample.com" does not.
    if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                          host[host.size() - entry.size() - 1] == '.'))
      return "";
  }
  return u.scheme == "https" ? envEither("HTTPS_PROXY", "https_proxy")
                             : envEither("HTTP_PROXY", "http_proxy");
}

// "Get", "Post", ... as the request's method reads in error texts.
std::string opName(std::string_view method) {
  std::string op(method);
  // Starts at 1 to keep the first letter: "DELETE" becomes "Delete". An empty method skips the
  // loop.
  for (size_t i = 1; i < op.size(); ++i)
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  return op;
}

std::string fail(std::string_view method, std::string_view url, std::string_view reason) {
  return fmt::format("{} {}: {}", opName(method), base::Quote(url), reason);
}

bool sameHeader(std::string_view a, std::string_view b) {
  return CanonicalHeaderKey(a) == CanonicalHeaderKey(b);
}

// Returns the last match, in line with later entries replacing earlier ones, or null. The pointer
// refers into the list and is valid only until the list changes.
const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : headers)
    if (sameHeader(k, name)) found = &v;
  return found;
}

// The working copy of the request that redirects rewrite. libcurl reads the body through a plain
// pointer, so a Hop must stay unchanged while its transfer runs.
struct Hop {
  std::string method;
  std::string url;
  HeaderList headers;
  bool hasBody;
  std::string body;
};

// Owns one libcurl handle and its header list. Send keeps a single object for all hops of a call.
class Easy {
 public:
  Easy() : h_(Curl().easy_init()) {}
  ~Easy() {
    if (headers_) Curl().slist_free_all(headers_);
    Curl().easy_cleanup(h_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* get() const { return h_; }
  // libcurl keeps a pointer to the list instead of copying it, so the list must live until it is
  // replaced. configure resets the handle first, which drops the pointer to the old list before
  // that list is freed here.
  void SetHeaders(const std::vector<std::string>& lines) {
    if (headers_) Curl().slist_free_all(headers_);
    headers_ = nullptr;
    for (const std::string& l : lines) headers_ = Curl().slist_append(headers_, l.c_str());
    Curl().easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
  }

 private:
  CURL* h_;
  curl_slist* headers_ = nullptr;
};

// Whether we asked for gzip ourselves (then the answer is decoded for the caller).
bool configure(Easy& easy, const Hop& hop, const Url& u, long timeoutMs, Transfer& t,
               char* errorBuffer) {
  CURL* h = easy.get();
  // Clears the options of the previous hop; otherwise a custom method, body or NOBODY setting
  // would carry over into the redirected request. Live connections and caches survive a reset.
  Curl().easy_reset(h);
  Curl().easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  Curl().easy_setopt(h, CURLOPT_SHARE, Shared::Handle());
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host being contacted.
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (std::string file = env("SSL_CERT_FILE"); !file.empty())
    Curl().easy_setopt(h, CURLOPT_CAINFO, file.c_str());
  if (std::string dir = env("SSL_CERT_DIR"); !dir.empty())
    Curl().easy_setopt(h, CURLOPT_CAPATH, dir.c_str());
  std::string proxy = proxyFor(u);
  // Set even when empty: an empty string tells libcurl to use no proxy, whereas leaving the option
  // unset would let it read the environment by its own rules.
  Curl().easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Zero leaves the total time unlimited.
  if (timeoutMs > 0) Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

  if (hop.method == "GET" && !hop.hasBody) {
    Curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && !hop.hasBody) {
    Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS below already makes libcurl send a POST, so only other methods, or a POST without
    // a body, need their name set explicitly.
    if (hop.method != "POST" || !hop.hasBody)
      Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.hasBody) {
      // The explicit size lets the body contain NUL bytes; libcurl would otherwise measure it as a
      // C string. POSTFIELDS does not copy the data.
      Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      Curl().easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    }
  }

  // Header lines: the script's (one value per name, the last one set), then our defaults.
  std::vector<std::string> lines;
  // Names are compared in canonical form, so "accept: a" followed by "Accept: b" leaves one entry
  // with value b, in the position of the first.
  HeaderList unique;
  for (const auto& [k, v] : hop.headers) {
    auto it = std::find_if(unique.begin(), unique.end(),
                           [&](const auto& e) { return sameHeader(e.first, k); });
    if (it != unique.end()) {
      it->second = v;
    } else {
      unique.emplace_back(CanonicalHeaderKey(k), v);
    }
  }
  // libcurl reads "Name;" as a header with an empty value, while "Name:" with nothing after it
  // removes the header. An empty script value therefore needs the semicolon.
  for (const auto& [k, v] : unique) lines.push_back(v.empty() ? k + ";" : k + ": " + v);
  if (!findHeader(unique, "User-Agent")) lines.push_back(std::string("User-Agent: ") + kUserAgent);
  if (!findHeader(unique, "Accept")) lines.push_back("Accept:");
  if (!findHeader(unique, "Content-Type")) lines.push_back("Content-Type:");
  lines.push_back("Expect:");
  easy.SetHeaders(lines);
  // A script that sets Accept-Encoding itself gets the body undecoded. A Range request is also
  // left alone, since its offsets refer to the encoded bytes.
  bool gzip = !findHeader(unique, "Accept-Encoding") && !findHeader(unique, "Range") &&
              hop.method != "HEAD";
  if (gzip) Curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  return gzip;
}

std::string reasonOf(const std::string& statusLine) {
  // "HTTP/1.1 404 Not Found" -> "404 Not Found"
  size_t sp = statusLine.find(' ');
  return sp == std::string::npos ? statusLine : statusLine.substr(sp + 1);
}

bool redirectStatus(long code) {
  // Other 3xx codes, such as 304, are handed to the caller as ordinary responses.
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

std::expected<ClientResponse, std::string> Send(const ClientRequest& request, int64_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Taken once, before libcurl is loaded, so that all hops draw on the same budget. With timeoutMs
  // 0 it is never consulted.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Hop hop{request.method, request.url, request.headers, request.hasBody, request.body};
  std::string firstHost;
  // Must precede the Easy object, whose constructor already calls through Curl().
  if (std::string why = LoadCurl(); !why.empty())
    return std::unexpected(fail(hop.method, hop.url, why));
  Easy easy;
  // Each pass sends one request. A redirect rewrites hop and continues, so its target goes through
  // the same scheme, host and header checks as the first URL.
  for (int redirects = 0;; ++redirects) {
    auto u = ParseUrl(hop.url);
    if (!u) return std::unexpected(u.error());
    if (u->scheme != "http" && u->scheme != "https")
      return std::unexpected(
          fail(hop.method, hop.url,
               fmt::format("unsupported protocol scheme {}", base::Quote(u->scheme))));
    if (u->host.empty())
      return std::unexpected(fail(hop.method, hop.url, "http: no Host in request URL"));
    for (const auto& [k, v] : hop.headers) {
      if (!ValidHeaderName(k))
        return std::unexpected(
            fail(hop.method, hop.url,
                 fmt::format("net/http: invalid header field name {}", base::Quote(k))));
      if (!ValidHeaderValue(v))
        return std::unexpected(
            fail(hop.method, hop.url,
                 fmt::format("net/http: invalid header field value for {}", base::Quote(k))));
    }
    if (firstHost.empty()) firstHost = u->Hostname();

    long remaining = 0;
    if (timeoutMs > 0) {
      remaining = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // Must fail here: passing 0 on to configure would mean no limit. If a first hop used 29000
      // of 30000 ms, the second gets at most 1000.
      if (remaining <= 0)
        return std::unexpected(fail(hop.method, hop.url, "client time limit exceeded"));
    }
    Transfer t;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    bool gzip = configure(easy, hop, *u, remaining, t, errorBuffer);
    // Declared outside the braces so that the parked scope ends as soon as the transfer returns.
    // The callbacks fill only the plain strings in t.
    CURLcode rc;
    {
      value::ParkedScope parked;  // the exchange touches no script value
      rc = Curl().easy_perform(easy.get());
    }
    // Tested before rc, because the refused write also ends the transfer with an error. With the
    // headers already complete, it would otherwise pass as a body that merely broke off.
    if (t.tooLarge)
      return std::unexpected(fail(
          hop.method, hop.url,
          fmt::format("response body larger than the limit of {} MiB", kMaxResponseBody >> 20)));
    // Once the headers are complete, an error no longer fails the call, and the part of the body
    // that arrived is returned. libcurl's detailed message is preferred over the general text for
    // the code.
    if (rc != CURLE_OK && !t.headersDone) {
      std::string reason = errorBuffer[0] ? errorBuffer : Curl().easy_strerror(rc);
      return std::unexpected(fail(hop.method, hop.url, reason));
    }
    long code = 0;
    Curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);

    const char* next = nullptr;
    // Gives the Location resolved against the current URL, so relative targets work. Without a
    // Location header next stays null and the redirect answer itself is returned.
    if (rc == CURLE_OK && redirectStatus(code) && findHeader(t.headers, "Location"))
      Curl().easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
    if (next) {
      // Copied because the text belongs to the handle and would not survive the next transfer.
      std::string target = next;
      // redirects is 0 for the first request, so ten redirects are followed and the eleventh
      // answer fails if it redirects again.
      if (redirects >= kMaxRedirects)
        return std::unexpected(fail(hop.method, target, "stopped after 10 redirects"));
      // 301, 302 and 303 go on as GET (HEAD stays HEAD) without the body; 307 and 308 repeat
      // the request as it was.
      if (code == 301 || code == 302 || code == 303) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        if (hop.hasBody) {
          hop.hasBody = false;
          hop.body.clear();
          // These headers describe the body that was just dropped.
          std::erase_if(hop.headers, [](const auto& e) {
            return sameHeader(e.first, "Content-Type") || sameHeader(e.first, "Content-Length");
          });
        }
      }
      // A target that does not parse is still stored in hop.url; the next pass then returns the
      // parse error before sending anything.
      auto nextUrl = ParseUrl(target);
      // Credentials stay with the host they were meant for.
      if (nextUrl && nextUrl->Hostname() != firstHost) {
        // The comparison is with the first host, not the previous hop. The headers are erased from
        // hop itself, so they do not come back if a later redirect returns to the first host.
        std::erase_if(hop.headers, [](const auto& e) {
          return sameHeader(e.first, "Authorization") || sameHeader(e.first, "Www-Authenticate") ||
                 sameHeader(e.first, "Cookie") || sameHeader(e.first, "Cookie2");
        });
      }
      hop.url = std::move(target);
      continue;
    }

    ClientResponse r;
    r.status = code;
    r.statusText = reasonOf(t.statusLine);
    // A server may leave out the phrase: "HTTP/1.1 404" gives just "404", and the phrase then
    // comes from StatusText.
    if (r.statusText.find(' ') == std::string::npos)
      r.statusText = fmt::format("{} {}", code, StatusText(static_cast<int>(code)));
    r.body = t.body.Join();
    r.headers = std::move(t.headers);
    if (gzip) {
      const std::string* encoding = findHeader(r.headers, "Content-Encoding");
      if (encoding && (*encoding == "gzip" || *encoding == "GZIP" || *encoding == "Gzip")) {
        // libcurl has already decoded the body, so the encoding no longer applies and the length
        // would give the compressed size. The names can be compared directly because onHeader
        // stored them in canonical form.
        std::erase_if(r.headers, [](const auto& e) {
          return e.first == "Content-Encoding" || e.first == "Content-Length";
        });
      }
    }
    return r;
  }
}

}  // namespace morvith::stdlib::modules::http
