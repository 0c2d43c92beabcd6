// Servers: the registry, the server object scripts hold, handler and file-server registration,
// TLS configuration and the blocking serve calls.
#include "stdlib/modules/http/server.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#include "base/duration.h"
#include "stdlib/modules/http/handlers.h"
#include "stdlib/modules/http/listener.h"
#include "stdlib/modules/http/results.h"
#include "stdlib/modules/http/static_files.h"
#include "stdlib/modules/http/tls.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::http {
namespace {

using value::NullValue;

// One registration as the script gave it, stored under its pattern.
struct HandlerInfo {
  std::string pattern;
  Value handler;  // the handler builtin, or the file-server object
};

// The native state behind a server object. Scripts hold a map carrying only the id, and the
// registry leads from that id back here. id and addr are set before the instance is registered and
// are then read without a lock.
struct ServerInstance {
  std::string id;
  std::string addr;
  // Has its own lock, so requests are routed without taking mu.
  std::shared_ptr<Router> mux = std::make_shared<Router>();
  // certFile and keyFile are written and read under it as well, together with tls.
  std::mutex mu;  // guards handlers and tls
  std::map<std::string, HandlerInfo> handlers;
  TlsContext tls;
  // The files EnableTLS installed, for objects that never saw its entries (below).
  std::string certFile, keyFile;
};

// Finds instances by id. Entries are not removed, so a server stays reachable for as long as the
// process runs, even when the script has dropped its object.
class ServerRegistry {
 public:
  void Register(std::shared_ptr<ServerInstance> s) {
    std::unique_lock lock(mu_);
    // std::move is only a cast here. The pointer is emptied inside the assignment, after s->id has
    // been read for the key.
    servers_[s->id] = std::move(s);
  }
  // Returns its own shared reference, so the caller can use the instance after the registry lock
  // is gone.
  std::shared_ptr<ServerInstance> Get(std::string_view id) const {
    std::shared_lock lock(mu_);
    auto it = servers_.find(std::string(id));
    return it == servers_.end() ? nullptr : it->second;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<ServerInstance>> servers_;
};

ServerRegistry& registry() {
  static ServerRegistry* r = new ServerRegistry();  // lives for the process
  return *r;
}

// The caller must have checked isString() first, since the result of as() is used without a test.
std::string_view text(const Value& v) { return v.as<value::String>()->view(); }

// Eight random bytes written as two hex digits each, always 16 characters: a byte of value 10
// becomes "0a", not "a".
std::string generateId() {
  unsigned char bytes[8];
  // RAND_bytes returns 1 on success; otherwise each byte comes from the system's random device.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
  }
  std::string id;
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

// The registry entry a server object names, or the failure message.
std::expected<std::shared_ptr<ServerInstance>, std::string> lookup(const value::Map& object) {
  // The id entry alone identifies the server, so a copy of the object reaches the same instance as
  // the original.
  std::optional<Value> id = value::LookupString(object, "_serverID");
  if (!id || !id->isString())
    return std::unexpected(std::string("invalid server object: missing server ID"));
  auto s = registry().Get(text(*id));
  if (!s) return std::unexpected(std::string("server not found"));
  return s;
}

// A missing entry and one that is not a string both give nullopt, which callers can tell apart
// from a string that is present but empty.
std::optional<std::string> stringEntry(const value::Map& m, std::string_view key) {
  std::optional<Value> v = value::LookupString(m, key);
  if (!v || !v->isString()) return std::nullopt;
  return std::string(text(*v));
}

// The TLS entries of a server object: "tlsEnabled", "certFile" and "keyFile" as the object holds
// them. Under the tree-walking engine a library call works on a copy of a script's map, so the
// entries EnableTLS writes never reach the script's object; an object whose three entries are
// still those NewServer made therefore takes the ones EnableTLS recorded for its server.
struct TlsEntries {
  bool enabled = false;
  std::optional<std::string> cert, key;
};

// Reads the object's entries first and replaces all three with the recorded ones only when the
// object is untouched and EnableTLS has succeeded for the server. An entry the script changed
// itself is therefore respected.
TlsEntries tlsEntries(const value::Map& m, ServerInstance& s) {
  std::optional<Value> flag = value::LookupString(m, "tlsEnabled");
  TlsEntries e{flag && flag->isBoolean() && flag->asBoolean(), stringEntry(m, "certFile"),
               stringEntry(m, "keyFile")};
  // An optional without a value does not compare equal to a string, so an object that lost one of
  // its entries does not count as untouched and gets nothing from the record.
  bool pristine = flag && flag->isBoolean() && !e.enabled && e.cert == "" && e.key == "";
  // Taken so that the flag and both file names are read as one set while EnableTLS may be
  // replacing them on another thread.
  std::lock_guard lock(s.mu);
  if (pristine && s.tls) e = {true, s.certFile, s.keyFile};
  return e;
}

// Returns nullopt when all is well, otherwise the first failure. Each file is checked alone before
// the pair, so the message names the file at fault rather than a mismatch.
std::optional<std::string> validateTlsConfiguration(ServerInstance& s, const std::string& cert,
                                                    const std::string& key) {
  if (auto e = ValidateCertificateFile(cert)) return "certificate validation failed: " + *e;
  if (auto e = ValidateKeyFile(key)) return "private key validation failed: " + *e;
  if (auto e = ValidateCertificateKeyPair(cert, key))
    return "certificate/key compatibility check failed: " + *e;
  std::lock_guard lock(s.mu);
  // Catches an object whose "tlsEnabled" the script set by hand: the files may be fine, but
  // EnableTLS never ran for this server.
  if (!s.tls) return std::string("server TLS configuration is not set");
  return std::nullopt;
}

// The certificate and key of a server whose TLS is enabled, or the failure message.
std::expected<std::pair<std::string, std::string>, std::string> tlsFiles(const TlsEntries& e) {
  // Absent entries and empty ones get separate messages. Testing for absence first also makes the
  // dereferences below valid.
  if (!e.cert || !e.key)
    return std::unexpected(std::string("TLS certificate or key file not configured"));
  if (e.cert->empty() || e.key->empty())
    return std::unexpected(std::string("TLS certificate and key file paths cannot be empty"));
  return std::make_pair(*e.cert, *e.key);
}

// Serves with TLS, loading the certificate and key from the two files again.
std::expected<void, std::string> serveTls(ServerInstance& s, const std::string& cert,
                                          const std::string& key) {
  // The context stored by EnableTLS serves only as the sign that TLS was set up; the one used for
  // serving is built here, so files replaced since then are picked up.
  auto ctx = NewServerTlsContext(cert, key);
  if (!ctx) return std::unexpected(ctx.error());
  return Serve(s.addr, s.mux, *ctx);
}

}  // namespace

// Returns the reason for a refusal, or nullopt for an address that passes. ":8080" has four
// characters after the colon and passes, while ":123456" has six and does not.
std::optional<std::string> ValidateAddress(std::string_view addr) {
  if (addr.empty()) return std::string("address cannot be empty");
  if (addr[0] == ':') {
    if (addr.size() == 1) return std::string("port cannot be empty");
    if (addr.size() - 1 > 5) return std::string("invalid port format");
    return std::nullopt;
  }
  // Exactly one colon is required, so "localhost:8080" passes, while "localhost" with none and
  // "a:b:c" with two are refused.
  if (std::count(addr.begin(), addr.end(), ':') != 1)
    return std::string("address must be in format 'host:port' or ':port'");
  return std::nullopt;
}

// A narrower filter than the router's own parser, which still runs later and checks how braces are
// used.
std::optional<std::string> ValidateUrlPattern(std::string_view p) {
  if (p.empty()) return std::string("URL pattern cannot be empty");
  if (p[0] != '/') return std::string("URL pattern must start with '/'");
  if (p.substr(1).find("//") != std::string_view::npos)
    return std::string("URL pattern cannot contain double slashes");
  for (char c : p) {
    // '$' and '%' are not in the set, so a pattern with "{$}" or with percent escapes is refused
    // here although ParseRoutePattern itself would take it.
    bool ok = c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '*' || c == '{' ||
              c == '}' || c == ':';
    if (!ok) return std::string("URL pattern contains invalid characters");
  }
  return std::nullopt;
}

// Creates the instance and a map that refers to it by id. The address is checked first, so a
// refused one leaves nothing in the registry. No socket is opened until one of the serve calls.
Value NewServer(Args args) {
  if (args.size() != 1) return Failure("http.NewServer requires exactly one argument (addr)");
  if (!args[0].isString()) return Failure("http.NewServer addr must be a string");
  if (auto bad = ValidateAddress(text(args[0]))) return Failure("invalid address: " + *bad);
  auto s = std::make_shared<ServerInstance>();
  s->id = generateId();
  s->addr = std::string(text(args[0]));
  registry().Register(s);
  auto m = value::MakeRef<value::Map>();
  m->SetString("addr", args[0]);
  m->SetString("readTimeout", Value::Integer(30));
  m->SetString("writeTimeout", Value::Integer(30));
  m->SetString("idleTimeout", Value::Integer(120));
  // tlsEntries recognises an untouched object by these three values; if they change here, its test
  // must change too.
  m->SetString("tlsEnabled", value::FalseValue);
  m->SetString("certFile", value::MakeString(""));
  m->SetString("keyFile", value::MakeString(""));
  // The only link from the script's object to its instance; without it lookup fails.
  m->SetString("_serverID", value::MakeString(s->id));
  return Success(Value(std::move(m)));
}

// Checks the arguments and the pattern before finding the server, then registers with the router.
// The router takes new routes while requests are being served, so this also works on a running
// server.
Value HandleFunc(Args args) {
  if (args.size() != 3)
    return Failure("http.HandleFunc requires exactly three arguments (server, pattern, handler)");
  const auto* object = args[0].as<value::Map>();
  if (!object || !args[1].isString())
    return Failure(
        "http.HandleFunc invalid arguments: server must be a server object, pattern must be a "
        "string");
  std::string pattern(text(args[1]));
  if (auto bad = ValidateUrlPattern(pattern)) return Failure("invalid URL pattern: " + *bad);
  auto s = lookup(*object);
  if (!s) return Failure(s.error());
  if (!args[2].is(value::ObjectKind::kBuiltinFunction))
    return Failure("handler must be a callable function");
  // Covers both the router and the handlers map, so they change together. The order is this lock
  // first, then the router's own inside Register.
  std::lock_guard lock((*s)->mu);
  // When the router refuses the pattern, the function returns before the map is touched, and an
  // earlier registration of the same pattern keeps its entry.
  if (auto r = (*s)->mux->Register(pattern, MakeScriptHandler(args[2], pattern)); !r)
    return Failure(r.error());
  (*s)->handlers[pattern] = {pattern, args[2]};
  return Success(NullValue);
}

// Blocks the calling script while serving. The object's TLS entries choose the protocol: plain
// HTTP when TLS is off, otherwise the files are resolved, checked and loaded before the server
// starts listening.
Value ListenAndServe(Args args) {
  if (args.size() != 1)
    return Failure("http.ListenAndServe requires exactly one argument (server)");
  const auto* object = args[0].as<value::Map>();
  if (!object) return Failure("http.ListenAndServe argument must be a server object");
  auto s = lookup(*object);
  if (!s) return Failure(s.error());
  TlsEntries entries = tlsEntries(*object, **s);
  if (!entries.enabled) {
    // A null context makes the listener serve without TLS.
    if (auto r = Serve((*s)->addr, (*s)->mux, nullptr); !r)
      return Failure("HTTP Server failed: " + r.error());
    return Success(NullValue);
  }
  auto files = tlsFiles(entries);
  if (!files) return Failure(files.error());
  if (auto bad = validateTlsConfiguration(**s, files->first, files->second))
    return Failure("TLS configuration validation failed: " + *bad);
  if (auto r = serveTls(**s, files->first, files->second); !r)
    return Failure("HTTPS Server failed: " + r.error());
  return Success(NullValue);
}

// Unlike ListenAndServe, it does not fall back to plain HTTP: a server without TLS enabled is
// refused.
Value ListenAndServeTLS(Args args) {
  if (args.size() != 1)
    return Failure("http.ListenAndServeTLS requires exactly one argument (server)");
  const auto* object = args[0].as<value::Map>();
  if (!object) return Failure("http.ListenAndServeTLS argument must be a server object");
  auto s = lookup(*object);
  if (!s) return Failure(s.error());
  TlsEntries entries = tlsEntries(*object, **s);
  if (!entries.enabled) return Failure("TLS not enabled for this server. Use http.EnableTLS first");
  auto files = tlsFiles(entries);
  if (!files) return Failure(files.error());
  if (auto bad = validateTlsConfiguration(**s, files->first, files->second))
    return Failure("TLS configuration validation failed: " + *bad);
  if (auto bad = ValidateCertificateKeyPair(files->first, files->second))
    return Failure("certificate validation failed: " + *bad);
  auto r = serveTls(**s, files->first, files->second);
  if (r) return Success(NullValue);
  const std::string& e = r.error();
  // The kind of failure is found by searching the message text, so the order of the tests matters.
  // A message that mentions both a certificate and a key is reported as a certificate error, and
  // one that fits no test gets the general text at the end.
  if (e.find("certificate") != std::string::npos) return Failure("TLS certificate error: " + e);
  if (e.find("key") != std::string::npos) return Failure("TLS private key error: " + e);
  if (e.find("bind") != std::string::npos || e.find("address") != std::string::npos)
    return Failure("HTTPS server address binding failed: " + e);
  return Failure("HTTPS server startup failed: " + e);
}

Value SetTimeout(Args args) {
  if (args.size() != 1) return Failure("http.SetTimeout requires exactly one argument (seconds)");
  if (!args[0].isInteger()) return Failure("http.SetTimeout seconds must be an integer");
  // Products beyond the 64-bit range wrap rather than overflow.
  auto ns = static_cast<int64_t>(static_cast<uint64_t>(args[0].asInteger()) *
                                 static_cast<uint64_t>(base::kSecond));
  return Success(value::MakeString("Timeout set to " + base::FormatDuration(ns)));
}

Value NewMux(Args args) {
  if (!args.empty()) return Failure("http.NewMux requires no arguments");
  auto m = value::MakeRef<value::Map>();
  m->SetString("type", value::MakeString("mux"));
  return Success(Value(std::move(m)));
}

Value SetHandler(Args args) {
  if (args.size() != 2)
    return Failure("http.SetHandler requires exactly two arguments (server, handler)");
  return Success(NullValue);
}

Value WriteResponse(Args args) {
  if (args.size() != 4)
    return Failure(
        "http.WriteResponse requires exactly four arguments (response, status, contentType, body)");
  return Success(NullValue);
}

// Builds only a description of the file server; no route exists until HandleFileServer is given
// the object.
Value FileServer(Args args) {
  if (args.size() != 2)
    return Failure("http.FileServer requires exactly two arguments (urlPath, rootDir)");
  if (!args[0].isString() || !args[1].isString())
    return Failure("http.FileServer arguments must be strings");
  std::string urlPath(text(args[0]));
  // Must come before front() and back(), which are undefined on an empty string.
  if (urlPath.empty()) return Failure("invalid URL path: URL pattern cannot be empty");
  // Adds the missing slashes, so "static" becomes "/static/" and "/" stays as it is. The final '/'
  // makes the router treat it as a subtree and pass on every path below it.
  if (urlPath.front() != '/') urlPath.insert(urlPath.begin(), '/');
  if (urlPath.back() != '/') urlPath += '/';
  if (auto bad = ValidateUrlPattern(urlPath)) return Failure("invalid URL path: " + *bad);
  std::string root;
  // Fills root, and that result rather than the script's own text goes into the object.
  if (auto bad = ValidateDirectoryPath(text(args[1]), &root))
    return Failure("invalid root directory: " + *bad);
  auto m = value::MakeRef<value::Map>();
  m->SetString("type", value::MakeString("fileserver"));
  m->SetString("urlPath", value::MakeString(urlPath));
  m->SetString("rootDir", value::MakeString(root));
  m->SetString("handler",
               Value(value::MakeRef<value::BuiltinFunction>("FileServerHandler", "", [](Args) {
                 return Success(value::MakeString("File served"));
               })));
  return Success(Value(std::move(m)));
}

// All checks and the loading of the files come before the first change, so a failed call leaves
// earlier TLS settings of the server and its object in place.
Value EnableTLS(Args args) {
  if (args.size() != 3)
    return Failure("http.EnableTLS requires exactly three arguments (server, certFile, keyFile)");
  auto* object = args[0].as<value::Map>();
  if (!object || !args[1].isString() || !args[2].isString())
    return Failure("http.EnableTLS invalid arguments");
  std::string cert(text(args[1])), key(text(args[2]));
  if (auto bad = ValidateCertificateFile(cert)) return Failure("invalid certificate file: " + *bad);
  if (auto bad = ValidateKeyFile(key)) return Failure("invalid key file: " + *bad);
  if (auto bad = ValidateCertificateKeyPair(cert, key))
    return Failure("certificate and key validation failed: " + *bad);
  auto s = lookup(*object);
  if (!s) return Failure(s.error());
  // Loaded before the lock is taken, so reading files does not hold up other users of the
  // instance.
  auto ctx = NewServerTlsContext(cert, key);
  if (!ctx)
    return Failure("TLS configuration failed: failed to load certificate and key: " + ctx.error());
  {
    // The context and the two names change under one lock, so tlsEntries cannot combine a new
    // certificate with an old key.
    std::lock_guard lock((*s)->mu);
    (*s)->tls = *ctx;
    (*s)->certFile = cert;
    (*s)->keyFile = key;
  }
  // Guards the three writes to the script's map. The instance lock was released at the end of the
  // block above, so the two are not held together.
  value::WriteAccess lock(*object);
  object->SetString("tlsEnabled", value::TrueValue);
  object->SetString("certFile", args[1]);
  object->SetString("keyFile", args[2]);
  return Success(NullValue);
}

// Connects a FileServer description to a server. The handler is built anew from the "rootDir"
// text, so the object works even if it is a copy.
Value HandleFileServer(Args args) {
  if (args.size() != 2)
    return Failure(
        "http.HandleFileServer requires exactly two arguments (server, fileServerHandler)");
  const auto* object = args[0].as<value::Map>();
  const auto* fs = args[1].as<value::Map>();
  if (!object || !fs)
    return Failure(
        "http.HandleFileServer invalid arguments: server and fileServerHandler must be objects");
  // A missing or non-string "type" gives nullopt, which differs from the text and is refused as
  // well.
  if (stringEntry(*fs, "type") != "fileserver")
    return Failure("second argument must be a file server handler from http.FileServer");
  auto s = lookup(*object);
  if (!s) return Failure(s.error());
  auto urlPath = stringEntry(*fs, "urlPath");
  auto root = stringEntry(*fs, "rootDir");
  if (!urlPath || !root) return Failure("file server object has no urlPath or rootDir text");
  Handler handler = NewSecureFileHandler(*root);
  // Leaves the final '/' out of the prefix, so it remains at the start of the path the file
  // handler sees. "/static/" gives the prefix "/static", while "/" gives an empty one and needs no
  // stripping.
  std::string prefix = urlPath->ends_with('/') ? urlPath->substr(0, urlPath->size() - 1) : *urlPath;
  if (!prefix.empty()) handler = StripPrefix(prefix, std::move(handler));
  std::lock_guard lock((*s)->mu);
  // The router's parser is the check on urlPath here, because the script may have edited the entry
  // since FileServer made it. One without its leading '/' is refused, and the handlers map then
  // stays unchanged.
  if (auto r = (*s)->mux->Register(*urlPath, std::move(handler)); !r) return Failure(r.error());
  (*s)->handlers[*urlPath] = {*urlPath, args[1]};
  return Success(NullValue);
}

}  // namespace morvith::stdlib::modules::http
