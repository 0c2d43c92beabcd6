// Static files: path resolution below the root, redirects, listings, preconditions and ranges.
#include "stdlib/modules/http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/name_table.h"
#include "base/path.h"
#include "base/timefmt.h"
#include "stdlib/modules/http/sniff.h"

namespace morvith::stdlib::modules::http {
namespace {

// Outcome of one precondition: kNone when its header is absent or cannot be used, otherwise
// whether the condition holds.
enum class Cond { kNone, kTrue, kFalse };

// Owns one descriptor together with the fstat result that openBelow stores when it opens the file.
// Declaring the moves removes copying, so a descriptor has one owner and is closed once.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), st_(o.st_) {}
  File& operator=(File&& o) noexcept {
    // Swapping hands the old descriptor to the source, whose destructor closes it. When serveFile
    // replaces a directory with its index file, the directory is closed this way.
    std::swap(fd_, o.fd_);
    st_ = o.st_;
    return *this;
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  struct stat& st() {
    return st_;
  }
  bool dir() const { return S_ISDIR(st_.st_mode); }

 private:
  int fd_ = -1;
  struct stat st_ {};
};

std::string realPath(const std::string& p, int* err) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) {
    *err = errno;
    return "";
  }
  return buf;
}

// Opens `name` (a cleaned path from "/") below `root`. A NUL byte, or a real path that leads out
// of the root through a symbolic link, counts as not found.
std::expected<File, int> openBelow(const std::string& root, std::string_view name) {
  // The C calls below would stop at a NUL, so "a.txt\0.png" would resolve to a.txt while the rest
  // of the code saw another name.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(ENOENT);
  int err = 0;
  std::string realRoot = realPath(root, &err);
  if (realRoot.empty()) return std::unexpected(err);
  std::string real = realPath(base::JoinPath({root, name}), &err);
  if (real.empty()) return std::unexpected(err);
  // The slash test keeps siblings out: with root /srv/www, /srv/www2/x shares the prefix but has
  // '2' where '/' is needed. A root of "/" already ends in its slash, so there the prefix is
  // enough.
  bool inside = real == realRoot ||
                (real.starts_with(realRoot) && (realRoot == "/" || real[realRoot.size()] == '/'));
  if (!inside) return std::unexpected(ENOENT);
  // Non-blocking, so that a named pipe cannot hold the request thread.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  File f(fd);
  if (::fstat(fd, &f.st()) != 0) return std::unexpected(errno);
  if (!S_ISREG(f.st().st_mode) && !S_ISDIR(f.st().st_mode)) return std::unexpected(EACCES);
  return f;
}

void httpError(ResponseWriter& w, int err) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) {
    NotFoundReply(w);
  } else if (err == EACCES || err == EPERM) {
    ErrorReply(w, "403 Forbidden", 403);
  } else {
    ErrorReply(w, "500 Internal Server Error", 500);
  }
}

// The callers pass a target relative to the request's URL, so it stays right behind StripPrefix,
// where r.url.path lacks the part that was cut off. The query is carried over.
void localRedirect(ServerRequest& r, ResponseWriter& w, std::string target) {
  if (!r.url.rawQuery.empty()) target += "?" + r.url.rawQuery;
  w.header().Set("Location", std::move(target));
  w.WriteHeader(301);
}

void dirList(ResponseWriter& w, const File& f) {
  struct Entry {
    std::string name;
    bool dir;
  };
  std::vector<Entry> entries;
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is used and the
  // File keeps its own. If fdopendir fails, the duplicate still has to be closed here.
  int fd = ::dup(f.fd());
  if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      // Some file systems do not report a type. The fallback does not follow links, which matches
      // d_type: a link to a directory is listed without a slash either way.
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        isDir =
            ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back({std::move(name), isDir});
    }
    ::closedir(d);
  } else {
    if (fd >= 0) ::close(fd);
    ErrorReply(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const Entry& e : entries) {
    std::string name = e.name + (e.dir ? "/" : "");
    Url u;
    u.path = name;
    body += fmt::format("<a href=\"{}\">{}</a>\n", u.String(), HtmlEscape(name));
  }
  body += "</pre>\n";
  (void)w.Write(body);
}

// ---- Preconditions ---------------------------------------------------------------------------

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The file server sends no entity tags, so only "*" can match one.
Cond matchAny(std::string_view header) {
  if (header.empty()) return Cond::kNone;
  while (!header.empty()) {
    size_t comma = header.find(',');
    if (trimSpace(header.substr(0, comma)) == "*") return Cond::kTrue;
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
  }
  return Cond::kFalse;
}

bool getOrHead(const ServerRequest& r) { return r.method == "GET" || r.method == "HEAD"; }

void writeNotModified(ResponseWriter& w) {
  Headers& h = w.header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  w.WriteHeader(304);
}

// Whether the preconditions already answered the request; otherwise the Range header to honour.
bool checkPreconditions(ServerRequest& r, ResponseWriter& w, int64_t modtime, std::string* range) {
  // A failed If-Match answers 412. If-Unmodified-Since counts only without an If-Match, and an
  // unreadable date leaves the condition at kNone, as if it had not been sent.
  Cond ch = matchAny(r.headers.Get("If-Match"));
  if (ch == Cond::kNone) {
    std::string ius = r.headers.Get("If-Unmodified-Since");
    if (auto t = ParseHttpDate(ius); t && modtime > 0)
      ch = modtime <= *t ? Cond::kTrue : Cond::kFalse;
  }
  if (ch == Cond::kFalse) {
    w.WriteHeader(412);
    return true;
  }
  std::string inm = r.headers.Get("If-None-Match");
  // The sense is inverted here: a match of If-None-Match means the condition fails. With "*" a GET
  // gets 304 and a POST 412; a list of tags alone gives kTrue, which also switches off
  // If-Modified-Since below.
  Cond none =
      matchAny(inm) == Cond::kTrue ? Cond::kFalse : (inm.empty() ? Cond::kNone : Cond::kTrue);
  if (none == Cond::kFalse) {
    if (getOrHead(r)) {
      writeNotModified(w);
    } else {
      w.WriteHeader(412);
    }
    return true;
  }
  if (none == Cond::kNone && getOrHead(r) && modtime > 0) {
    if (auto t = ParseHttpDate(r.headers.Get("If-Modified-Since")); t && modtime <= *t) {
      writeNotModified(w);
      return true;
    }
  }
  *range = r.headers.Get("Range");
  // If-Range keeps the range only for an exact date match. An entity tag, an unreadable date or a
  // different time clears it, and the client gets the whole file rather than a piece of a changed
  // one.
  std::string ir = r.headers.Get("If-Range");
  if (!range->empty() && getOrHead(r) && !ir.empty()) {
    bool etag = ir.starts_with('"') || ir.starts_with("W/");
    auto t = ParseHttpDate(ir);
    if (etag || !t || modtime <= 0 || *t != modtime) range->clear();
  }
  return false;
}

// ---- Ranges -----------------------------------------------------------------------------------

struct Range {
  int64_t start;
  int64_t length;
};

// The whole text has to be a number: "", "12x" and values beyond int64_t give nullopt. A leading
// minus is accepted, so the range parser checks the sign itself.
std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr size_t kMaxRanges = 100;
constexpr std::string_view kNoOverlap = "invalid range: failed to overlap";

// An empty result means there is no range to apply and leads to the whole file; "bytes=" gives
// this too. kNoOverlap is kept apart from the syntax errors because serveContent adds the file's
// size to that reply.
std::expected<std::vector<Range>, std::string> parseRanges(std::string_view s, int64_t size) {
  std::vector<Range> ranges;
  if (s.empty()) return ranges;
  if (!s.starts_with("bytes=")) return std::unexpected(std::string("invalid range"));
  s.remove_prefix(6);
  bool noOverlap = false;
  for (;;) {
    size_t comma = s.find(',');
    std::string_view ra = trimSpace(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return std::unexpected(std::string("invalid range"));
      std::string_view start = trimSpace(ra.substr(0, dash)), end = trimSpace(ra.substr(dash + 1));
      if (start.empty()) {
        // "-n": the last n bytes.
        auto n = parseInt(end);
        // The sign is tested apart from the value because "--0" leaves "-0", which parses to 0.
        if (end.empty() || end[0] == '-' || !n || *n < 0)
          return std::unexpected(std::string("invalid range"));
        // For a 200-byte file "-50" gives start 150 and length 50; "-500" is capped to 200 and
        // gives the whole file.
        int64_t i = std::min(*n, size);
        ranges.push_back({size - i, i});
      } else {
        auto i = parseInt(start);
        if (!i || *i < 0) return std::unexpected(std::string("invalid range"));
        // A start past the end drops this range but not the others: for 200 bytes, "500-,0-9"
        // gives just the first ten.
        if (*i >= size) {
          noOverlap = true;
        } else if (end.empty()) {
          ranges.push_back({*i, size - *i});
        } else {
          auto e = parseInt(end);
          if (!e || *i > *e) return std::unexpected(std::string("invalid range"));
          // Both ends are inclusive and the end is capped to the last byte: "90-200" of 100 bytes
          // is min(200, 99) - 90 + 1 = 10.
          ranges.push_back({*i, std::min(*e, size - 1) - *i + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  if (noOverlap && ranges.empty()) return std::unexpected(std::string(kNoOverlap));
  return ranges;
}

// pread takes its own offset, so the descriptor's position does not matter and ranges can be sent
// in any order. Returns false when a write or read fails, or when the file has become too short
// since its size was taken.
bool copyRange(ResponseWriter& w, int fd, int64_t start, int64_t length) {
  std::string buf(32 * 1024, '\0');
  while (length > 0) {
    ssize_t n =
        ::pread(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(length, buf.size())), start);
    if (n <= 0) return false;
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return false;
    start += n;
    length -= n;
  }
  return true;
}

std::string randomBoundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

void serveContent(ServerRequest& r, ResponseWriter& w, std::string_view name, File& f) {
  int64_t modtime = f.st().st_mtim.tv_sec;
  int64_t size = f.st().st_size;
  if (modtime != 0) w.header().Set("Last-Modified", HttpDate(modtime));
  std::string rangeHeader;
  if (checkPreconditions(r, w, modtime, &rangeHeader)) return;

  std::string ctype = w.header().Get("Content-Type");
  // A type set earlier wins. ctype keeps the file's own type, because the header is overwritten
  // for a multipart answer and the part heads still need it.
  if (!w.header().Has("Content-Type")) {
    ctype = TypeByExtension(name);
    if (ctype.empty()) {
      char buf[512];
      ssize_t n = ::pread(f.fd(), buf, sizeof buf, 0);
      ctype = DetectContentType(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
    }
    w.header().Set("Content-Type", ctype);
  }

  int code = 200;
  int64_t sendSize = size;
  auto ranges = parseRanges(rangeHeader, size);
  if (!ranges) {
    if (ranges.error() == kNoOverlap)
      w.header().Set("Content-Range", fmt::format("bytes */{}", size));
    ErrorReply(w, ranges.error(), 416);
    return;
  }
  int64_t total = 0;
  for (const Range& ra : *ranges) total += ra.length;
  // Asking for more than the file, or for very many pieces of it (each part costs a head of its
  // own): the whole file is the cheaper answer.
  if (total > size || ranges->size() > kMaxRanges) ranges->clear();

  std::string boundary;
  std::vector<std::string> partHeads;
  if (ranges->size() == 1) {
    const Range& ra = ranges->front();
    sendSize = ra.length;
    code = 206;
    w.header().Set("Content-Range",
                   fmt::format("bytes {}-{}/{}", ra.start, ra.start + ra.length - 1, size));
  } else if (ranges->size() > 1) {
    boundary = randomBoundary();
    code = 206;
    sendSize = 0;
    // Part heads are built before sending because Content-Length has to count them. From the
    // second on, a head starts with the line break that ends the previous part's data.
    for (size_t i = 0; i < ranges->size(); ++i) {
      const Range& ra = (*ranges)[i];
      partHeads.push_back(
          fmt::format("{}--{}\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: {}\r\n\r\n",
                      i ? "\r\n" : "", boundary, ra.start, ra.start + ra.length - 1, size, ctype));
      sendSize += static_cast<int64_t>(partHeads.back().size()) + ra.length;
    }
    sendSize += static_cast<int64_t>(boundary.size()) + 8;  // "\r\n--" boundary "--\r\n"
    w.header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.header().Set("Accept-Ranges", "bytes");
  if (w.header().Get("Content-Encoding").empty())
    w.header().Set("Content-Length", std::to_string(sendSize));
  w.WriteHeader(code);
  if (r.method == "HEAD") return;
  if (ranges->size() <= 1) {
    int64_t start = ranges->empty() ? 0 : ranges->front().start;
    copyRange(w, f.fd(), start, sendSize);
    return;
  }
  for (size_t i = 0; i < ranges->size(); ++i) {
    if (!w.Write(partHeads[i])) return;
    if (!copyRange(w, f.fd(), (*ranges)[i].start, (*ranges)[i].length)) return;
  }
  (void)w.Write("\r\n--" + boundary + "--\r\n");
}

void serveFile(ServerRequest& r, ResponseWriter& w, const std::string& root,
               const std::string& name) {
  // Gives a directory's index one address: /docs/index.html is sent to /docs/. This comes before
  // the file is looked up, so it applies even if none exists.
  if (r.url.path.ends_with("/index.html")) {
    localRedirect(r, w, "./");
    return;
  }
  auto f = openBelow(root, name);
  if (!f) {
    httpError(w, f.error());
    return;
  }
  const std::string& url = r.url.path;
  if (f->dir()) {
    // Without the final slash a browser would resolve the listing's relative links against the
    // parent directory.
    if (url.empty() || url.back() != '/') {
      localRedirect(r, w, base::BasePath(url) + "/");
      return;
    }
  } else if (!url.empty() && url.back() == '/') {
    localRedirect(r, w, "../" + base::BasePath(url));
    return;
  }
  std::string served = name;
  if (f->dir()) {
    std::string index =
        (name.ends_with('/') ? name.substr(0, name.size() - 1) : name) + "/index.html";
    // If the index is missing or cannot be opened, f stays the directory and the listing is sent.
    if (auto ff = openBelow(root, index)) {
      f = std::move(ff);
      served = index;
    }
  }
  if (f->dir()) {
    int64_t modtime = f->st().st_mtim.tv_sec;
    if (getOrHead(r) && modtime > 0) {
      if (auto t = ParseHttpDate(r.headers.Get("If-Modified-Since")); t && modtime <= *t) {
        writeNotModified(w);
        return;
      }
    }
    if (modtime != 0) w.header().Set("Last-Modified", HttpDate(modtime));
    dirList(w, *f);
    return;
  }
  serveContent(r, w, base::BasePath(served), *f);
}

constexpr std::string_view kMonthList[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr auto kMonths = base::PackNames<kMonthList>();

// Days from 1970-01-01 to a Gregorian date. Years are counted from March so that the leap day
// comes last, in eras of 400 years or 146097 days. 1970-01-01 falls in year 1969: era 4, yoe 369,
// doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string HttpDate(int64_t unixSeconds) {
  return base::FormatTime("Mon, 02 Jan 2006 15:04:05 GMT",
                          base::CivilFromUnix(unixSeconds, 0, 0, "GMT"));
}

// Reads just the fixed 29-character form that HttpDate writes; other forms give nullopt, which the
// callers treat as no usable date. "Thu, 01 Jan 1970 00:01:05 GMT" gives 65.
std::optional<int64_t> ParseHttpDate(std::string_view s) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
  auto num = [&](size_t at, size_t n) { return parseInt(s.substr(at, n)); };
  auto day = num(5, 2), year = num(12, 4), hour = num(17, 2), minute = num(20, 2),
       second = num(23, 2);
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  if (!day || !year || !hour || !minute || !second || month == 0 || s[7] != ' ' || s[11] != ' ' ||
      s[16] != ' ' || s[19] != ':' || s[22] != ':')
    return std::nullopt;
  return daysFromCivil(*year, month, static_cast<int>(*day)) * 86400 + *hour * 3600 + *minute * 60 +
         *second;
}

Handler NewSecureFileHandler(std::string root) {
  return [root = std::move(root)](ServerRequest& r, ResponseWriter& w) {
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.header().Set("X-Frame-Options", "DENY");
    // StripPrefix with "/static/" leaves "a.css" without a slash; it is put back so that cleaning
    // starts from the root. The path is stored in the request because serveFile reads it again for
    // its redirects.
    if (!r.url.path.starts_with('/')) r.url.path = "/" + r.url.path;
    serveFile(r, w, root, base::CleanPath(r.url.path));
  };
}

Handler StripPrefix(std::string prefix, Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](ServerRequest& r, ResponseWriter& w) {
    std::string_view path = r.url.path, raw = r.url.rawPath;
    // If the request carries a raw path, it has to start with the prefix too, or the two could not
    // be cut alike: "/static/a" sent as "/%73tatic/a" gets a 404.
    bool strips = path.starts_with(prefix) && (raw.empty() || raw.starts_with(prefix));
    if (!strips) {
      NotFoundReply(w);
      return;
    }
    ServerRequest inner = r;
    inner.url.path = std::string(path.substr(prefix.size()));
    if (!raw.empty()) inner.url.rawPath = std::string(raw.substr(prefix.size()));
    next(inner, w);
  };
}

}  // namespace morvith::stdlib::modules::http
