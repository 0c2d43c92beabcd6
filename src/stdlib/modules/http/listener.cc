// The HTTP/1.1 server on Boost.Beast over Asio (with OpenSSL for TLS). Every connection is
// served by a thread of its own with blocking reads and writes bounded by poll() deadlines;
// Beast parses the requests, the responses are written here. This is the only file that sees
// Boost headers.
#include "stdlib/modules/http/listener.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <ctime>
#include <thread>

#include "base/os_error.h"
#include "base/stdio.h"
#include "stdlib/modules/http/framing.h"
#include "stdlib/modules/http/sniff.h"
#include "stdlib/modules/http/static_files.h"
#include "stdlib/modules/http/status.h"
#include "value/concurrency.h"
#include "value/gc.h"

namespace morvith::stdlib::modules::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr size_t kHeaderLimit = size_t{1} << 20;
// Bodies up to this size are sent with a Content-Length; beyond it the response is streamed.
constexpr size_t kBufferedBody = 4096;

// A TCP socket whose blocking reads and writes give up at a deadline.
class TimedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  explicit TimedSocket(tcp::socket s) : s_(std::move(s)) {}
  executor_type get_executor() { return s_.get_executor(); }
  lowest_layer_type& lowest_layer() { return s_.lowest_layer(); }
  tcp::socket& socket() { return s_; }

  void SetReadDeadline(Clock::time_point t) {
    readBy_ = t;
    idle_ = false;
  }
  // The next read may wait until `by` for a new request to begin; once bytes came, the rest of
  // the request must arrive within the read time-out.
  void AwaitRequest(Clock::time_point by) {
    readBy_ = by;
    idle_ = true;
  }

  template <class Buffers>
  size_t read_some(const Buffers& b, error_code& ec) {
    if (!wait(POLLIN, readBy_, ec)) return 0;
    size_t n = s_.read_some(b, ec);
    if (idle_ && n > 0) SetReadDeadline(Clock::now() + kReadTimeout);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, error_code& ec) {
    if (!wait(POLLOUT, Clock::now() + kWriteTimeout, ec)) return 0;
    return s_.write_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool wait(short events, Clock::time_point by, error_code& ec) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
      if (left <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      pollfd p{s_.native_handle(), events, 0};
      int r;
      {
        // The connection's thread touches no script value while it waits for its peer, so
        // cycle collections may run meanwhile.
        value::ParkedScope parked;
        r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      }
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }
  tcp::socket s_;
  Clock::time_point readBy_ = Clock::now() + kReadTimeout;
  bool idle_ = false;
};

// Writes one response. The status line and headers are fixed when WriteHeader is called; small
// bodies are buffered and sent with a Content-Length when the handler is done, larger ones go
// out in chunks (or until the connection closes, for HTTP/1.0 clients).
template <class Stream>
class Writer final : public ResponseWriter {
 public:
  Writer(Stream& s, bool head, bool keepAlive, bool http10)
      : s_(s), head_(head), keepAlive_(keepAlive), http10_(http10) {}

  Headers& header() override { return headers_; }
  bool HeaderWritten() const override { return wroteHeader_; }

  void WriteHeader(int code) override {
    if (wroteHeader_) return;
    if (code >= 100 && code <= 199 && code != 101) {
      // An informational answer goes out at once; the final status follows later.
      std::string out = fmt::format("HTTP/1.1 {} {}\r\n", code, reason(code));
      appendFields(out, headers_);
      out += "\r\n";
      (void)send(out);
      return;
    }
    if (code < 100 || code > 999) {
      // No status line can carry such a code: the client gets a server error that says why.
      invalid_ = fmt::format("invalid status code {}", code);
      headers_ = Headers();
      headers_.Set("Content-Type", "text/plain; charset=utf-8");
      headers_.Set("X-Content-Type-Options", "nosniff");
      code = 500;
      buf_ = invalid_ + "\n";
      written_ = static_cast<int64_t>(buf_.size());
    }
    wroteHeader_ = true;
    status_ = code;
    sent_ = headers_;
    bodyAllowed_ = code != 204 && code != 304 && code != 101;
    std::string length = sent_.Get("Content-Length");
    if (!length.empty()) {
      char* end = nullptr;
      long long n = std::strtoll(length.c_str(), &end, 10);
      if (end && *end == '\0' && n >= 0 && invalid_.empty()) {
        declared_ = n;
      } else {
        sent_.Del("Content-Length");
      }
    }
  }

  std::expected<void, std::string> Write(std::string_view data) override {
    if (!wroteHeader_) WriteHeader(200);
    if (!invalid_.empty()) return std::unexpected(invalid_);
    if (broken_) return std::unexpected(error_);
    if (!bodyAllowed_) {
      if (head_) return {};
      return std::unexpected(
          std::string("http: request method or response status code does not allow body"));
    }
    written_ += static_cast<int64_t>(data.size());
    if (head_) {
      // Nothing is sent, but the first bytes still tell the content type.
      if (buf_.size() < 512) buf_ += data.substr(0, 512 - buf_.size());
      return {};
    }
    if (declared_ >= 0) {
      if (written_ > declared_)
        return std::unexpected(std::string("http: wrote more than the declared Content-Length"));
      if (!headSent_ && !send(head(false))) return std::unexpected(error_);
      if (!send(data)) return std::unexpected(error_);
      return {};
    }
    if (headSent_) {
      if (!sendBody(data)) return std::unexpected(error_);
      return {};
    }
    buf_ += data;
    if (buf_.size() > kBufferedBody) {
      std::string out = head(true);
      if (!send(out) || !sendBody(buf_)) return std::unexpected(error_);
      buf_.clear();
    }
    return {};
  }

  // Completes the response; whether the connection may carry another request.
  bool Finish() {
    if (!wroteHeader_) WriteHeader(200);
    if (broken_) return false;
    if (!headSent_) {
      std::string out = head(false);
      if (!head_ && bodyAllowed_) out += buf_;
      if (!send(out)) return false;
    } else if (chunked_) {
      if (!send("0\r\n\r\n")) return false;
    }
    if (declared_ >= 0 && !head_ && written_ != declared_) return false;
    return keepAlive_ && !closeDelimited_;
  }

 private:
  static std::string_view reason(int code) {
    std::string_view r = StatusText(code);
    return r;
  }

  static void appendFields(std::string& out, const Headers& h) {
    std::vector<const std::pair<std::string, std::vector<std::string>>*> sorted;
    for (const auto& e : h.entries()) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* e : sorted) {
      if (!ValidHeaderName(e->first)) continue;
      for (const std::string& v : e->second) {
        out += e->first;
        out += ": ";
        out += SanitizeFieldValue(v);
        out += "\r\n";
      }
    }
  }

  // The status line and header fields; `streaming` when the body is not known in full.
  std::string head(bool streaming) {
    Headers h = sent_;
    if (!h.Has("Date")) h.Set("Date", HttpDate(std::time(nullptr)));
    if (bodyAllowed_ && !h.Has("Content-Type") && !buf_.empty())
      h.Set("Content-Type", DetectContentType(buf_));
    if (!bodyAllowed_) {
      h.Del("Transfer-Encoding");
      if (status_ == 204 || status_ == 101) h.Del("Content-Length");
    } else if (declared_ < 0) {
      h.Del("Transfer-Encoding");
      if (!streaming) {
        if (!(head_ && written_ == 0)) h.Set("Content-Length", std::to_string(written_));
      } else if (!http10_) {
        h.Set("Transfer-Encoding", "chunked");
        chunked_ = true;
      } else {
        closeDelimited_ = true;
      }
    }
    if (!keepAlive_ || closeDelimited_) {
      h.Set("Connection", "close");
    } else if (http10_) {
      h.Set("Connection", "keep-alive");
    }
    std::string_view text = reason(status_);
    std::string out = text.empty() ? fmt::format("HTTP/1.1 {} status code {}\r\n", status_, status_)
                                   : fmt::format("HTTP/1.1 {} {}\r\n", status_, text);
    appendFields(out, h);
    out += "\r\n";
    headSent_ = true;
    return out;
  }

  bool sendBody(std::string_view data) {
    if (!chunked_) return send(data);
    if (data.empty()) return true;
    std::string frame = fmt::format("{:x}\r\n", data.size());
    frame += data;
    frame += "\r\n";
    return send(frame);
  }

  bool send(std::string_view data) {
    if (broken_) return false;
    error_code ec;
    asio::write(s_, asio::buffer(data.data(), data.size()), ec);
    if (ec) {
      broken_ = true;
      error_ = ec == asio::error::timed_out ? "i/o timeout" : base::OsErrorText(ec.value());
      return false;
    }
    return true;
  }

  Stream& s_;
  bool head_, keepAlive_, http10_;
  Headers headers_, sent_;
  int status_ = 200;
  bool wroteHeader_ = false, headSent_ = false, chunked_ = false, closeDelimited_ = false;
  bool bodyAllowed_ = true, broken_ = false;
  int64_t declared_ = -1, written_ = 0;
  std::string buf_, error_, invalid_;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A body that arrived but cannot be read as framed: a bad chunk size or extension, or a
// trailer that is malformed or over the head's limit. (Time-outs and a peer that went away are
// not answered.)
bool badBody(const error_code& ec) {
  return ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension ||
         ec == bhttp::error::header_limit || ec == bhttp::error::bad_field ||
         ec == bhttp::error::bad_value || ec == bhttp::error::bad_line_ending ||
         ec == bhttp::error::bad_transfer_encoding;
}

// Answers a request that cannot be served and closes: the reply is written, our side of the
// connection shut, and what the client still sends read away for a moment, so that the reply
// is not lost to a reset.
template <class Stream>
void refuse(Stream& s, TimedSocket& sock, std::string_view message, int status) {
  Writer<Stream> w(s, false, false, false);
  ErrorReply(w, message, status);
  w.Finish();
  error_code ec;
  sock.socket().shutdown(tcp::socket::shutdown_send, ec);
  sock.SetReadDeadline(Clock::now() + std::chrono::milliseconds(500));
  char drain[16384];
  for (int i = 0; i < 4096; ++i) {
    sock.read_some(asio::buffer(drain), ec);
    if (ec) break;
  }
}

template <class Stream>
void serveRequests(Stream& s, TimedSocket& sock, bool tls, const Router& router) {
  beast::flat_buffer buffer;
  for (;;) {
    // Between requests a connection may idle longer than a request may take to arrive. (Bytes
    // already buffered, here or inside the TLS layer, are read without waiting.)
    if (buffer.size() > 0) {
      sock.SetReadDeadline(Clock::now() + kReadTimeout);
    } else {
      sock.AwaitRequest(Clock::now() + kIdleTimeout);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kMaxRequestBody);
    error_code ec;
    // A field line longer than the parser's field store takes ends in a length error.
    try {
      bhttp::read_header(s, buffer, parser, ec);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;
    }
    if (ec == bhttp::error::header_limit)
      return refuse(s, sock, "431 Request Header Fields Too Large", 431);
    // A declared length beyond the cap is refused before any of the body is read.
    if (ec == bhttp::error::body_limit) return refuse(s, sock, "http: request body too large", 413);
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec == asio::error::timed_out || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
      return;
    if (ec) return refuse(s, sock, "400 Bad Request", 400);
    auto& req = parser.get();
    // Where the body ends must be beyond doubt before any of it is read.
    RequestFraming framing;
    framing.version = static_cast<int>(req.version());
    for (const auto& field : req) {
      std::string_view value(field.value().data(), field.value().size());
      if (field.name() == bhttp::field::transfer_encoding) framing.transferEncodings.push_back(value);
      if (field.name() == bhttp::field::content_length) framing.contentLengths.push_back(value);
      if (field.name() == bhttp::field::host) ++framing.hosts;
    }
    if (auto refusal = CheckRequestFraming(framing))
      return refuse(s, sock, refusal->message, refusal->status);
    auto expect = req[bhttp::field::expect];
    if (req.version() >= 11 &&
        iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      asio::write(s, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
      if (ec) return;
    }
    try {
      bhttp::read(s, buffer, parser, ec);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;  // a trailer line too long
    }
    if (ec == bhttp::error::body_limit) return refuse(s, sock, "http: request body too large", 413);
    if (badBody(ec)) return refuse(s, sock, "400 Bad Request: invalid chunked body", 400);
    if (ec) return;

    ServerRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) {
      std::string_view name(field.name_string().data(), field.name_string().size());
      std::string_view value(field.value().data(), field.value().size());
      if (iequals(name, "Host")) {
        if (r.host.empty()) r.host = std::string(value);
        continue;
      }
      r.headers.Add(name, std::string(value));
    }
    r.body = std::move(req.body());
    r.tls = tls;
    auto url = ParseRequestTarget(r.target);
    if (!url) return refuse(s, sock, "400 Bad Request", 400);
    r.url = std::move(*url);

    Writer<Stream> w(s, r.method == "HEAD", req.keep_alive(), req.version() == 10);
    try {
      router.Serve(r, w);
    } catch (const std::exception&) {
      if (!w.HeaderWritten()) ErrorReply(w, "500 Internal Server Error", 500);
    }
    // What the handler printed reaches a log reader with the answer.
    base::BeforeBlocking();
    if (!w.Finish()) return;
  }
}

void serveConnection(tcp::socket raw, std::shared_ptr<const Router> router,
                     std::shared_ptr<asio::ssl::context> tls) {
  error_code ec;
  raw.set_option(tcp::no_delay(true), ec);
  TimedSocket sock(std::move(raw));
  try {
    if (!tls) {
      serveRequests(sock, sock, false, *router);
    } else {
      asio::ssl::stream<TimedSocket&> stream(sock, *tls);
      sock.SetReadDeadline(Clock::now() + kReadTimeout);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        serveRequests(stream, sock, true, *router);
        // Send our close alert; wait only a moment for the client's.
        sock.SetReadDeadline(Clock::now() + std::chrono::milliseconds(200));
        stream.shutdown(ec);
      }
    }
  } catch (const std::exception&) {
  }
  sock.socket().close(ec);
}

std::string listenError(const std::string& addr, std::string_view op, const error_code& ec) {
  std::string reason = ec.category() == boost::system::system_category()
                           ? base::OsErrorText(ec.value())
                           : ec.message();
  if (op.empty()) return fmt::format("listen tcp {}: {}", addr, reason);
  return fmt::format("listen tcp {}: {}: {}", addr, op, reason);
}

}  // namespace

std::expected<void, std::string> Serve(const std::string& addr,
                                       std::shared_ptr<const Router> router, TlsContext tls) {
  asio::io_context io;
  size_t colon = addr.rfind(':');
  std::string host = addr.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : addr.substr(colon + 1);
  tcp::resolver resolver(io);
  error_code ec;
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec) return std::unexpected(listenError(addr, "lookup", ec));
  // Without a host, one dual-stack socket takes both protocols; a name takes its IPv4 address
  // when it has one.
  tcp::endpoint endpoint;
  bool found = false;
  for (const auto& entry : results) {
    tcp::endpoint e = entry.endpoint();
    if (!found ||
        (host.empty() ? e.address().is_v6() : e.address().is_v4() && !endpoint.address().is_v4())) {
      endpoint = e;
      found = true;
    }
  }
  if (!found) return std::unexpected(fmt::format("listen tcp {}: no suitable address", addr));
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(listenError(addr, "socket", ec));
  if (endpoint.address().is_v6() && host.empty()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(listenError(addr, "bind", ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(listenError(addr, "listen", ec));

  std::shared_ptr<asio::ssl::context> ssl;
  if (tls) {
    SSL_CTX_up_ref(tls.get());  // the asio context frees its handle
    ssl = std::make_shared<asio::ssl::context>(tls.get());
  }
  // Request threads touch script values.
  value::BeginConcurrentUse();
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    tcp::socket socket(io);
    base::BeforeBlocking();
    {
      value::ParkedScope parked;
      acceptor.accept(socket, ec);
    }
    if (ec) {
      // Out of descriptors or memory: wait and try again, as the condition may pass.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory || ec.value() == ENFILE ||
          ec == asio::error::connection_aborted) {
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(1000));
        {
          value::ParkedScope parked;
          std::this_thread::sleep_for(backoff);
        }
        continue;
      }
      return std::unexpected(fmt::format("accept tcp {}: {}", addr, base::OsErrorText(ec.value())));
    }
    backoff = std::chrono::milliseconds(0);
    try {
      // A script thread: its handlers touch script values, and collections wait for it to
      // stand still rather than being put off for as long as it lives.
      value::StartScriptThread([socket = std::move(socket), router, ssl]() mutable {
        serveConnection(std::move(socket), router, ssl);
      });
    } catch (const std::system_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace morvith::stdlib::modules::http
