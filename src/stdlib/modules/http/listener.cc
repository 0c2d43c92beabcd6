// The HTTP/1.1 server on Boost.Beast over Asio (with OpenSSL for TLS). A few I/O threads read
// every connection asynchronously (TLS handshakes, request heads and bodies) and write the
// refusals; only a complete request goes to a handler thread, which runs the handler and writes
// the response with blocking writes bounded by poll() deadlines, then hands the connection back.
// So an idle or slow peer costs a socket and a small buffer, never a thread. This is the only
// file that sees Boost headers.
#include "stdlib/modules/http/listener.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/os_error.h"
#include "base/quiet_threads.h"
#include "base/stdio.h"
#include "stdlib/modules/http/framing.h"
#include "stdlib/modules/http/handler_threads.h"
#include "stdlib/modules/http/server_budgets.h"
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
// The most read from a socket at once, and what a TLS read asks for.
constexpr size_t kReadChunk = size_t{64} << 10;
constexpr size_t kTlsReadChunk = size_t{16} << 10;
// What a TLS connection holds ready for a request's first bytes.
constexpr size_t kTlsIdleChunk = 512;
// A chunked body's share of the body budget grows in steps of this size.
constexpr int64_t kBudgetStep = int64_t{1} << 20;
// After a refusal or a last response, what the client still sends is read away for a moment,
// so that the answer is not lost to a reset.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = size_t{64} << 20;

// An I/O thread's scratch space for bytes read without a buffer of their own, made on its first
// use: an array in thread-local storage would be zeroed for every thread the program starts.
char* Scratch() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
  return buffer.get();
}
// How long a TLS connection waits for the client's close alert.
constexpr auto kTlsCloseTime = std::chrono::milliseconds(200);
constexpr int kRetryAfterSeconds = 5;

// A TCP socket (in non-blocking mode) whose blocking reads and writes, made by handler threads,
// give up at a deadline; the I/O threads use its asynchronous operations.
class TimedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  explicit TimedSocket(tcp::socket s) : s_(std::move(s)) {}
  executor_type get_executor() { return s_.get_executor(); }
  lowest_layer_type& lowest_layer() { return s_.lowest_layer(); }
  tcp::socket& socket() { return s_; }

  // The time by which a blocking read must have been answered.
  void SetReadDeadline(Clock::time_point t) { readBy_ = t; }

  template <class Buffers>
  size_t read_some(const Buffers& b, error_code& ec) {
    return blocking(POLLIN, readBy_, ec, [&] { return s_.read_some(b, ec); });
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
    return blocking(POLLOUT, Clock::now() + kWriteTimeout, ec,
                    [&] { return s_.write_some(b, ec); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& b, Handler&& h) {
    return s_.async_read_some(b, std::forward<Handler>(h));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& b, Handler&& h) {
    return s_.async_write_some(b, std::forward<Handler>(h));
  }

 private:
  // Tries the operation first; waits for the socket only when it would block.
  template <class Op>
  size_t blocking(short events, Clock::time_point by, error_code& ec, Op op) {
    for (;;) {
      size_t n = op();
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()).count();
      if (left <= 0) {
        ec = asio::error::timed_out;
        return 0;
      }
      pollfd p{s_.native_handle(), events, 0};
      int r;
      {
        // A handler thread touches no script value while it waits for its peer, so cycle
        // collections may run meanwhile.
        value::ParkedScope parked;
        r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      }
      if (r < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }
  tcp::socket s_;
  Clock::time_point readBy_ = Clock::now() + kReadTimeout;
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

// A stream that collects what is written: the refusals are formatted by the same writer as every
// response, then sent by an I/O thread without blocking it.
struct StringSink {
  std::string out;
  template <class Buffers>
  size_t write_some(const Buffers& b, error_code& ec) {
    ec = {};
    size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
      asio::const_buffer piece = *it;
      out.append(static_cast<const char*>(piece.data()), piece.size());
      n += piece.size();
    }
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    error_code ec;
    return write_some(b, ec);
  }
};

// The whole answer to a request that cannot be served: the plain error reply, and the
// connection closes.
std::string refusalText(const Refusal& r) {
  StringSink sink;
  Writer<StringSink> w(sink, false, false, false);
  if (r.status == 503) w.header().Set("Retry-After", std::to_string(kRetryAfterSeconds));
  ErrorReply(w, r.message, r.status);
  w.Finish();
  return std::move(sink.out);
}

// A body that arrived but cannot be read as framed: a bad chunk size or extension, or a
// trailer that is malformed or over the head's limit.
bool badBody(const error_code& ec) {
  return ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension ||
         ec == bhttp::error::header_limit || ec == bhttp::error::bad_field ||
         ec == bhttp::error::bad_value || ec == bhttp::error::bad_line_ending ||
         ec == bhttp::error::bad_transfer_encoding;
}

// What the I/O threads' sweep ends when its deadline passes: a connection waiting for its peer.
class Expirable {
 public:
  virtual ~Expirable() = default;
  // On the connection's I/O thread: the pending operation ends with an error.
  virtual void Expire() = 0;
  // Clock ticks; max while no deadline runs (a handler thread has the connection).
  std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
};

// The I/O threads: each runs an io_context of its own, so everything one connection does on
// them happens on one thread, in order, without locks. They touch no script value and count as
// quiet threads for the cycle collector; they live as long as the process. Each sweeps its
// connections' deadlines a few times a second, so setting a deadline is a plain store and a
// request costs no timer operation.
class IoThreads {
 public:
  static IoThreads& Get() {
    static IoThreads* threads = new IoThreads();
    return *threads;
  }
  asio::io_context& Next() {
    return threads_[next_.fetch_add(1, std::memory_order_relaxed) % threads_.size()]->io;
  }
  // On `io`'s own thread: watches the connection's deadline from now on.
  void Watch(asio::io_context& io, std::weak_ptr<Expirable> c) {
    for (auto& t : threads_)
      if (&t->io == &io) t->watched.push_back(std::move(c));
  }

 private:
  static constexpr auto kSweep = std::chrono::milliseconds(250);

  struct Thread {
    asio::io_context io{1};
    asio::steady_timer tick{io};
    std::vector<std::weak_ptr<Expirable>> watched;

    void sweep() {
      Clock::rep now = Clock::now().time_since_epoch().count();
      std::erase_if(watched, [now](std::weak_ptr<Expirable>& w) {
        std::shared_ptr<Expirable> c = w.lock();
        if (!c) return true;
        if (c->deadline.load(std::memory_order_relaxed) <= now) c->Expire();
        return false;
      });
      tick.expires_after(kSweep);
      tick.async_wait([this](const error_code&) { sweep(); });
    }
  };

  IoThreads() {
    cpu_set_t cpus;
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) cores = std::max(1, CPU_COUNT(&cpus));
    size_t count = std::clamp<unsigned>(cores / 2, 1, 4);
    for (size_t i = 0; i < count; ++i) {
      auto* t = new Thread();
      threads_.push_back(t);
      std::thread([t] {
        base::AddQuietThread();
        auto work = asio::make_work_guard(t->io);
        t->sweep();
        for (;;) {
          try {
            t->io.run();
          } catch (...) {
            // A connection's step failed (out of memory); that connection is gone, the rest
            // go on.
          }
        }
      }).detach();
    }
  }
  std::vector<Thread*> threads_;
  std::atomic<size_t> next_{0};
};

struct ServerShared {
  std::shared_ptr<const Router> router;
  std::shared_ptr<asio::ssl::context> tls;
};

// One connection, from its accept to its close. On its I/O thread it reads a request; a complete
// one goes to a handler thread, which answers it and starts the next read, whose steps run on the
// I/O thread again. At most one thread works on a connection at any time.
template <class Stream>
class Connection final : public Expirable, public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, TimedSocket>;

 public:
  template <class... Args>
  explicit Connection(std::shared_ptr<const ServerShared> server, tcp::socket socket, Args&... args)
      : server_(std::move(server)),
        io_(static_cast<asio::io_context&>(socket.get_executor().context())),
        stream_(std::move(socket), args...) {}

  ~Connection() {
    ReleaseBodyBytes(reserved_);
    error_code ec;
    timed().socket().close(ec);
    ReturnConnectionSlot();
  }

  // On the I/O thread, right after the accept.
  void Start() {
    IoThreads::Get().Watch(io_, this->shared_from_this());
    error_code ec;
    timed().socket().set_option(tcp::no_delay(true), ec);
    timed().socket().non_blocking(true, ec);
    // The handshake and the whole first request must arrive within the read time-out.
    setDeadline(Clock::now() + kReadTimeout);
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const error_code& ec) {
                                if (ec) return self->close();
                                self->readRequest(true);
                              });
    } else {
      readRequest(true);
    }
  }

  void Expire() override {
    // Not while a handler thread is still starting the connection's next step.
    std::lock_guard lock(handOff_);
    error_code ignored;
    timed().socket().close(ignored);
  }

 private:
  TimedSocket& timed() {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  void setDeadline(Clock::time_point t) {
    deadline.store(t.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void stopTimer() { setDeadline(Clock::time_point::max()); }

  // ---- Reading a request ----------------------------------------------------------------------

  void readRequest(bool first) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kMaxRequestBody);
    headerDone_ = false;
    headBytes_ = 0;
    if (!first) {
      if (buffer_.size() > 0) {
        setDeadline(Clock::now() + kReadTimeout);
      } else {
        // Between requests a connection may idle longer than a request may take to arrive; it
        // keeps no buffer while it does.
        buffer_.shrink_to_fit();
        idle_ = true;
        setDeadline(Clock::now() + kIdleTimeout);
      }
    }
    parse();
  }

  void readSome() {
    auto self = this->shared_from_this();
    if constexpr (kTls) {
      // Bytes the TLS layer already holds are delivered without waiting for the socket.
      // A connection waiting for a request to begin holds only a small buffer.
      size_t want = buffer_.size() == 0 && !headerDone_ ? kTlsIdleChunk : kTlsReadChunk;
      stream_.async_read_some(buffer_.prepare(want),
                              [self](const error_code& ec, size_t n) { self->onRead(ec, n); });
    } else {
      // Wait for bytes without a buffer; read them into the thread's scratch space and keep
      // only what came.
      timed().socket().async_wait(tcp::socket::wait_read, [self](const error_code& ec) {
        if (ec) return self->close();
        char* scratch = Scratch();
        error_code rec;
        size_t n = self->timed().socket().read_some(asio::buffer(scratch, kReadChunk), rec);
        if (rec == asio::error::would_block || rec == asio::error::try_again)
          return self->readSome();
        if (!rec) std::memcpy(self->buffer_.prepare(n).data(), scratch, n);
        self->onRead(rec, n);
      });
    }
  }

  // `n` bytes arrived in the buffer's prepared space.
  void onRead(const error_code& ec, size_t n) {
    // A peer that leaves, resets or times out in the middle of a request gets no answer.
    if (ec) return close();
    buffer_.commit(n);
    if (idle_) {
      // A new request began: the rest of it must arrive within the read time-out.
      idle_ = false;
      setDeadline(Clock::now() + kReadTimeout);
    }
    parse();
  }

  void parse() {
    for (;;) {
      if (buffer_.size() == 0) return readSome();
      error_code ec;
      size_t used = 0;
      try {
        used = parser_->put(buffer_.data(), ec);
      } catch (const std::length_error&) {
        // A field line longer than the parser's field store can take.
        ec = bhttp::error::header_limit;
      }
      buffer_.consume(used);
      // The parser holds the head to its limit only within the bytes it is handed at once, and
      // it takes whole field lines as they come: the lines it took before count too.
      if (!headerDone_) headBytes_ += used;
      if (ec == bhttp::error::need_more) {
        if (!headerDone_ && headBytes_ + buffer_.size() > kHeaderLimit)
          return refuse(refusalFor(bhttp::error::header_limit));
        return readSome();
      }
      if (ec) return refuse(refusalFor(ec));
      if (!headerDone_ && parser_->is_header_done()) {
        if (headBytes_ > kHeaderLimit) return refuse(refusalFor(bhttp::error::header_limit));
        headerDone_ = true;
        if (!checkHeader()) return;
      }
      if (parser_->chunked() && !reserveGrowth()) return;
      if (parser_->is_done()) return dispatch();
      if (used == 0) return readSome();
    }
  }

  Refusal refusalFor(const error_code& ec) {
    if (ec == bhttp::error::body_limit) return {413, "http: request body too large"};
    if (!headerDone_) {
      if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
      return {400, "400 Bad Request"};
    }
    if (badBody(ec)) return {400, "400 Bad Request: invalid chunked body"};
    return {400, "400 Bad Request"};
  }

  // Where the body ends must be beyond doubt, and there must be room for it, before any of it
  // is read. False when the request was refused or the parse goes on later.
  bool checkHeader() {
    auto& req = parser_->get();
    RequestFraming framing;
    framing.version = static_cast<int>(req.version());
    for (const auto& field : req) {
      std::string_view value(field.value().data(), field.value().size());
      if (field.name() == bhttp::field::transfer_encoding)
        framing.transferEncodings.push_back(value);
      if (field.name() == bhttp::field::content_length) framing.contentLengths.push_back(value);
      if (field.name() == bhttp::field::host) ++framing.hosts;
    }
    if (auto refusal = CheckRequestFraming(framing)) {
      refuse(*refusal);
      return false;
    }
    if (auto length = parser_->content_length(); length && *length > 0) {
      if (*length <= kMaxRequestBody) {
        if (!ReserveBodyBytes(static_cast<int64_t>(*length))) {
          refuse(busy());
          return false;
        }
        reserved_ = static_cast<int64_t>(*length);
      }
    }
    parser_->eager(true);
    auto expect = req[bhttp::field::expect];
    if (req.version() >= 11 && !parser_->is_done() &&
        AsciiEqualFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = this->shared_from_this()](const error_code& ec, size_t) {
                          if (ec) return self->close();
                          self->parse();
                        });
      return false;
    }
    return true;
  }

  static Refusal busy() {
    return {503, "503 Service Unavailable: too many request bodies in memory; retry later"};
  }

  // A chunked body takes its share of the budget as it grows.
  bool reserveGrowth() {
    auto have = static_cast<int64_t>(parser_->get().body().size());
    while (have > reserved_) {
      if (!ReserveBodyBytes(kBudgetStep)) {
        refuse(busy());
        return false;
      }
      reserved_ += kBudgetStep;
    }
    return true;
  }

  // ---- Answering ------------------------------------------------------------------------------

  void dispatch() {
    stopTimer();
    auto& req = parser_->get();
    auto r = std::make_unique<ServerRequest>();
    r->method = std::string(req.method_string());
    r->target = std::string(req.target());
    for (const auto& field : req) {
      std::string_view name(field.name_string().data(), field.name_string().size());
      std::string_view value(field.value().data(), field.value().size());
      if (AsciiEqualFold(name, "Host")) {
        if (r->host.empty()) r->host = std::string(value);
        continue;
      }
      r->headers.Add(name, std::string(value));
    }
    r->body = std::move(req.body());
    r->tls = kTls;
    auto url = ParseRequestTarget(r->target);
    if (!url) return refuse({400, "400 Bad Request"});
    r->url = std::move(*url);
    bool head = r->method == "HEAD", keepAlive = req.keep_alive(), http10 = req.version() == 10;
    parser_.reset();
    RunOnHandlerThread([self = this->shared_from_this(), r = std::move(r), head, keepAlive,
                        http10]() mutable { self->answer(std::move(r), head, keepAlive, http10); });
  }

  // On a handler thread: runs the handler and writes the response.
  void answer(std::unique_ptr<ServerRequest> r, bool head, bool keepAlive, bool http10) {
    timed().SetReadDeadline(Clock::now() + kWriteTimeout);
    bool keep = false;
    {
      Writer<Stream> w(stream_, head, keepAlive, http10);
      try {
        server_->router->Serve(*r, w);
      } catch (const std::exception&) {
        if (!w.HeaderWritten()) ErrorReply(w, "500 Internal Server Error", 500);
      }
      // What the handler printed reaches a log reader with the answer.
      base::BeforeBlocking();
      keep = w.Finish();
    }
    r.reset();
    ReleaseBodyBytes(std::exchange(reserved_, 0));
    // The next read (or the close) starts from here; its steps run on the I/O thread. Handing
    // the connection back costs no wake-up of that thread until the peer sends again.
    std::lock_guard lock(handOff_);
    if (keep) {
      readRequest(false);
    } else {
      linger();
    }
  }

  void refuse(const Refusal& refusal) {
    parser_.reset();
    out_ = refusalText(refusal);
    setDeadline(Clock::now() + kWriteTimeout);
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this()](const error_code& ec, size_t) {
                        if (ec) return self->close();
                        self->linger();
                      });
  }

  // ---- Closing --------------------------------------------------------------------------------

  // Ends the connection after its last answer: the TLS close alert, our side of the TCP
  // connection shut, what the client still sends read away for a moment, then the close.
  void linger() {
    out_.clear();
    out_.shrink_to_fit();
    buffer_.clear();
    buffer_.shrink_to_fit();
    if constexpr (kTls) {
      if (!tlsClosed_) {
        tlsClosed_ = true;
        setDeadline(Clock::now() + kTlsCloseTime);
        stream_.async_shutdown(
            [self = this->shared_from_this()](const error_code&) { self->linger(); });
        return;
      }
    }
    error_code ec;
    timed().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    setDeadline(Clock::now() + kLingerTime);
    drain();
  }

  void drain() {
    timed().socket().async_wait(
        tcp::socket::wait_read, [self = this->shared_from_this()](const error_code& ec) {
          if (ec) return self->close();
          error_code rec;
          size_t n = self->timed().socket().read_some(asio::buffer(Scratch(), 16384), rec);
          if (rec == asio::error::would_block) return self->drain();
          self->drained_ += n;
          if (rec || self->drained_ > kLingerBytes) return self->close();
          self->drain();
        });
  }

  void close() {
    stopTimer();
    error_code ec;
    timed().socket().close(ec);
  }

  std::shared_ptr<const ServerShared> server_;
  asio::io_context& io_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool headerDone_ = false, idle_ = false, tlsClosed_ = false;
  size_t headBytes_ = 0;  // of the request's head the parser has taken so far
  int64_t reserved_ = 0;  // body budget held for the request being read or answered
  size_t drained_ = 0;
  std::string out_;  // a refusal being written
  // Held by a handler thread while it starts the next step, so that the deadline sweep does not
  // close the socket under it.
  std::mutex handOff_;
};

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

  auto shared = std::make_shared<ServerShared>();
  shared->router = std::move(router);
  if (tls) {
    SSL_CTX_up_ref(tls.get());  // the asio context frees its handle
    shared->tls = std::make_shared<asio::ssl::context>(tls.get());
  }
  // Handler threads touch script values.
  value::BeginConcurrentUse();
  IoThreads* threads;
  try {
    threads = &IoThreads::Get();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("listen tcp {}: {}", addr, e.what()));
  }
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    // Below the cap on open connections, or waiting (parked) until a connection closes.
    TakeConnectionSlot();
    asio::io_context& home = threads->Next();
    tcp::socket socket(home);
    base::BeforeBlocking();
    {
      value::ParkedScope parked;
      acceptor.accept(socket, ec);
    }
    if (ec) {
      ReturnConnectionSlot();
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
    // A made connection gives its slot back when it goes; before that, this loop does.
    std::shared_ptr<void> made;
    try {
      if (shared->tls) {
        auto c = std::make_shared<Connection<asio::ssl::stream<TimedSocket>>>(
            shared, std::move(socket), *shared->tls);
        made = c;
        asio::post(home, [c] { c->Start(); });
      } else {
        auto c = std::make_shared<Connection<TimedSocket>>(shared, std::move(socket));
        made = c;
        asio::post(home, [c] { c->Start(); });
      }
    } catch (const std::bad_alloc&) {
      if (!made) ReturnConnectionSlot();
    }
  }
}

}  // namespace morvith::stdlib::modules::http
