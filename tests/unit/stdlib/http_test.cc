// The http module's table, argument checks and the builtins that need no network.
#include "stdlib/modules/http/http.h"

#include <gtest/gtest.h>

#include <regex>

#include "module_test_support.h"
#include "stdlib/modules/http/url.h"

namespace morvith::stdlib::modules::http {
namespace {

using namespace test_support;

// Has the shape ExpectRows needs to run a table: a function name and its arguments in, the
// module's answer out.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// The module's functions tested here answer with a pair of value and error. This takes the value
// half without looking at the error, so it suits only calls that are expected to succeed; the
// argument must be a non-empty tuple.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// Makes script maps by hand, which lets a test pass request or server objects that the module did
// not build itself and that lack entries or hold the wrong kinds.
Value M(std::vector<std::pair<std::string, Value>> entries) {
  auto m = value::MakeRef<value::Map>();
  for (auto& [k, v] : entries) m->SetString(k, v);
  return Value(std::move(m));
}

Value Builtin() {
  return Value(value::MakeRef<value::BuiltinFunction>(
      "h", "", [](std::span<const Value>) { return Value(); }));
}

TEST(HttpModuleTest, TableInOrder) {
  const value::Module& m = ModuleOf<Module>();
  std::vector<std::string> names;
  // The entries are compared in the order of the table, so moving a function fails this test just
  // as adding or removing one does. The loop also insists that each function has a doc text.
  for (const auto& [name, fn] : m.Functions().entries()) {
    names.push_back(name);
    EXPECT_FALSE(fn->Doc().empty()) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Get",
                                             "Post",
                                             "NewRequest",
                                             "Do",
                                             "Put",
                                             "Delete",
                                             "Head",
                                             "SetHeader",
                                             "NewServer",
                                             "HandleFunc",
                                             "ListenAndServe",
                                             "FileServer",
                                             "SetTimeout",
                                             "EnableTLS",
                                             "NewMux",
                                             "SetHandler",
                                             "HandleFileServer",
                                             "WriteResponse",
                                             "ListenAndServeTLS",
                                             "Chain"}));
}

TEST(HttpModuleTest, Misuse) {
  // Creating a server does not claim the port: ServerObjects makes two with this same address, and
  // both succeed.
  Value server = First(Call("NewServer", {S(":8080")}));
  // Has an ID entry, but NewServer did not make it. It therefore passes the check for a missing ID
  // and fails at the lookup, which gives "server not found".
  Value orphan = M({{"_serverID", S("0000000000000000")}});
  // Misuse is reported as (None, message) and does not raise a runtime error. The messages are
  // compared letter by letter, including how they spell the function: Put reports as http.PUT, and
  // Delete says http.Delete for a wrong count but http.DELETE for a wrong kind. For EnableTLS and
  // FileServer the text of a path is judged before the file system is asked, so ../c.pem is
  // refused for its form although no such file is needed. Chain counts its arguments from 1, so
  // the integer in second place is "argument 2".
  std::vector<Row> rows = {
      {"Get", {}, "(None, \"http.Get requires exactly one argument (url)\")"},
      {"Get", {I(1)}, "(None, \"http.Get url must be a string\")"},
      {"Head", {I(1)}, "(None, \"http.Head url must be a string\")"},
      {"Post",
       {S("u"), S("t")},
       "(None, \"http.Post requires exactly three arguments (url, contentType, body)\")"},
      {"Post", {S("u"), S("t"), I(1)}, "(None, \"http.Post arguments must be strings\")"},
      {"Put",
       {S("u")},
       "(None, \"http.PUT requires exactly three arguments (url, contentType, body)\")"},
      {"Put",
       {S("::"), S(""), S("")},
       "(None, \"Failed to create PUT request: parse \\\"::\\\": missing protocol scheme\")"},
      {"Delete", {}, "(None, \"http.Delete requires exactly one argument (url)\")"},
      {"Delete", {I(1)}, "(None, \"http.DELETE arguments must be strings\")"},
      {"NewRequest",
       {S("GET")},
       "(None, \"http.NewRequest requires exactly three arguments (method, url, body)\")"},
      {"NewRequest",
       {S("GET"), S("u"), N},
       "(None, \"http.NewRequest arguments must be strings\")"},
      {"NewRequest",
       {S("BAD METHOD"), S("http://x/"), S("")},
       "(None, \"Failed to create request: net/http: invalid method \\\"BAD METHOD\\\"\")"},
      {"Do", {}, "(None, \"http.Do requires exactly one argument (request)\")"},
      {"Do", {S("r")}, "(None, \"http.Do argument must be a request object\")"},
      {"Do",
       {M({{"method", S("GET")}})},
       "(None, \"Invalid request object: request missing url\")"},
      {"Do",
       {M({{"url", S("http://x/")}})},
       "(None, \"Invalid request object: request missing method\")"},
      {"Do",
       {M({{"method", I(1)}, {"url", S("http://x/")}})},
       "(None, \"Invalid request object: request method must be a string\")"},
      {"Do",
       {M({{"method", S("GET")}, {"url", S("http://x/")}, {"headers", I(2)}})},
       "(None, \"Invalid request object: request headers must be a map\")"},
      {"SetHeader",
       {M({})},
       "(None, \"http.SetHeader requires exactly three arguments (request, key, value)\")"},
      {"SetHeader",
       {M({}), S("k"), I(1)},
       "(None, \"http.SetHeader arguments must be (request, string, string)\")"},
      {"SetHeader",
       {M({{"headers", S("x")}}), S("k"), S("v")},
       "(None, \"http.SetHeader request headers must be a map\")"},
      {"NewServer", {}, "(None, \"http.NewServer requires exactly one argument (addr)\")"},
      {"NewServer", {I(8080)}, "(None, \"http.NewServer addr must be a string\")"},
      {"HandleFunc",
       {server, S("/")},
       "(None, \"http.HandleFunc requires exactly three arguments (server, pattern, handler)\")"},
      {"HandleFunc",
       {S("srv"), S("/"), Builtin()},
       "(None, \"http.HandleFunc invalid arguments: server must be a server object, pattern must "
       "be a string\")"},
      // Argument kinds, then the pattern, then the server, then the handler.
      {"HandleFunc",
       {M({}), S("a"), I(1)},
       "(None, \"invalid URL pattern: URL pattern must start with '/'\")"},
      {"HandleFunc",
       {M({}), S("/a"), I(1)},
       "(None, \"invalid server object: missing server ID\")"},
      {"HandleFunc", {orphan, S("/a"), I(1)}, "(None, \"server not found\")"},
      {"HandleFunc", {server, S("/a"), M({})}, "(None, \"handler must be a callable function\")"},
      {"ListenAndServe",
       {},
       "(None, \"http.ListenAndServe requires exactly one argument (server)\")"},
      {"ListenAndServe",
       {S("s")},
       "(None, \"http.ListenAndServe argument must be a server object\")"},
      {"ListenAndServeTLS",
       {server},
       "(None, \"TLS not enabled for this server. Use http.EnableTLS first\")"},
      {"ListenAndServeTLS",
       {I(1)},
       "(None, \"http.ListenAndServeTLS argument must be a server object\")"},
      {"SetTimeout", {S("30")}, "(None, \"http.SetTimeout seconds must be an integer\")"},
      {"SetTimeout", {}, "(None, \"http.SetTimeout requires exactly one argument (seconds)\")"},
      {"NewMux", {I(1)}, "(None, \"http.NewMux requires no arguments\")"},
      {"SetHandler",
       {I(1)},
       "(None, \"http.SetHandler requires exactly two arguments (server, handler)\")"},
      {"SetHandler", {I(1), S("anything")}, "(None, None)"},
      {"WriteResponse",
       {I(1), I(2), I(3)},
       "(None, \"http.WriteResponse requires exactly four arguments (response, status, "
       "contentType, body)\")"},
      {"WriteResponse", {I(1), I(2), I(3), I(4)}, "(None, None)"},
      {"NewMux", {}, "({type: mux}, None)"},
      {"EnableTLS",
       {server, S("c")},
       "(None, \"http.EnableTLS requires exactly three arguments (server, certFile, keyFile)\")"},
      {"EnableTLS", {server, S("c"), I(1)}, "(None, \"http.EnableTLS invalid arguments\")"},
      {"EnableTLS",
       {server, S("../c.pem"), S("k")},
       "(None, \"invalid certificate file: path traversal not allowed\")"},
      {"EnableTLS",
       {server, S("a//c.pem"), S("k")},
       "(None, \"invalid certificate file: invalid path format\")"},
      {"EnableTLS",
       {server, S("missing.pem"), S("k")},
       "(None, \"invalid certificate file: certificate file does not exist: missing.pem\")"},
      {"FileServer",
       {S("/")},
       "(None, \"http.FileServer requires exactly two arguments (urlPath, rootDir)\")"},
      {"FileServer", {S("/"), I(1)}, "(None, \"http.FileServer arguments must be strings\")"},
      {"FileServer", {S(""), S(".")}, "(None, \"invalid URL path: URL pattern cannot be empty\")"},
      {"FileServer",
       {S("a b"), S(".")},
       "(None, \"invalid URL path: URL pattern contains invalid characters\")"},
      {"FileServer",
       {S("s"), S("../x")},
       "(None, \"invalid root directory: path traversal not allowed in root directory\")"},
      {"FileServer",
       {S("s"), S("no/such/dir")},
       "(None, \"invalid root directory: directory does not exist: no/such/dir\")"},
      {"HandleFileServer",
       {server},
       "(None, \"http.HandleFileServer requires exactly two arguments (server, "
       "fileServerHandler)\")"},
      {"HandleFileServer",
       {server, S("fs")},
       "(None, \"http.HandleFileServer invalid arguments: server and fileServerHandler must be "
       "objects\")"},
      {"HandleFileServer",
       {server, M({{"type", S("mux")}})},
       "(None, \"second argument must be a file server handler from http.FileServer\")"},
      {"Chain", {}, "(None, \"http.Chain requires at least one argument (handler)\")"},
      {"Chain",
       {Builtin(), Builtin(), S("h")},
       "(None, \"final argument must be a handler function\")"},
      {"Chain",
       {Builtin(), I(1), Builtin()},
       "(None, \"argument 2 must be a middleware function\")"},
  };
  // The rows share one server, so a row that succeeds could change what later ones see. Here the
  // HandleFunc and EnableTLS rows all fail, so the server keeps no routes and TLS stays off, as
  // the ListenAndServeTLS row expects.
  ExpectRows(rows, Call, Show);
}

TEST(HttpModuleTest, AddressesAndPatterns) {
  // An address needs a colon, so a bare 8080 is refused, and a colon with nothing after it has no
  // port. 123456 is beyond 65535, the largest port number. A bracketed IPv6 address has further
  // colons and does not fit the host:port form accepted here.
  std::vector<Row> rows = {
      {"NewServer",
       {S("8080")},
       "(None, \"invalid address: address must be in format 'host:port' or ':port'\")"},
      {"NewServer", {S(":")}, "(None, \"invalid address: port cannot be empty\")"},
      {"NewServer", {S(":123456")}, "(None, \"invalid address: invalid port format\")"},
      {"NewServer",
       {S("[::1]:8080")},
       "(None, \"invalid address: address must be in format 'host:port' or ':port'\")"},
      {"NewServer", {S("")}, "(None, \"invalid address: address cannot be empty\")"},
  };
  ExpectRows(rows, Call, Show);
  Value server = First(Call("NewServer", {S("localhost:8080")}));
  // The order of these rows matters, because each accepted pattern stays registered on the one
  // server. Once /u/{id} is in, /u/{name} is refused since it matches exactly the same paths.
  // /{x}/7 is refused for another reason: both match /u/7, but only /u/{id} matches /u/8 and only
  // /{x}/7 matches /v/7, so neither can take precedence. /u/7 is accepted, as everything it
  // matches is also matched by /u/{id}, which makes it the more specific one.
  std::vector<Row> patterns = {
      {"HandleFunc",
       {server, S("/a//b"), Builtin()},
       "(None, \"invalid URL pattern: URL pattern cannot contain double slashes\")"},
      {"HandleFunc",
       {server, S("/a b"), Builtin()},
       "(None, \"invalid URL pattern: URL pattern contains invalid characters\")"},
      {"HandleFunc",
       {server, S("/caf\xc3\xa9"), Builtin()},
       "(None, \"invalid URL pattern: URL pattern contains invalid characters\")"},
      // Patterns the router cannot take are refused, and the server goes on.
      {"HandleFunc",
       {server, S("/a{x}"), Builtin()},
       "(None, \"invalid URL pattern: bad wildcard segment (must start with '{')\")"},
      {"HandleFunc",
       {server, S("/{x...}/b"), Builtin()},
       "(None, \"invalid URL pattern: {...} wildcard not at end\")"},
      {"HandleFunc",
       {server, S("/u/{1x}"), Builtin()},
       "(None, \"invalid URL pattern: bad wildcard name \\\"1x\\\"\")"},
      {"HandleFunc",
       {server, S("/u/{id}/{id}"), Builtin()},
       "(None, \"invalid URL pattern: duplicate wildcard name \\\"id\\\"\")"},
      {"HandleFunc", {server, S("/u/{id}"), Builtin()}, "(None, None)"},
      {"HandleFunc",
       {server, S("/u/{id}"), Builtin()},
       "(None, \"pattern \\\"/u/{id}\\\" is already registered\")"},
      {"HandleFunc",
       {server, S("/u/{name}"), Builtin()},
       "(None, \"pattern \\\"/u/{name}\\\" conflicts with pattern \\\"/u/{id}\\\": both match the "
       "same paths\")"},
      {"HandleFunc",
       {server, S("/{x}/7"), Builtin()},
       "(None, \"pattern \\\"/{x}/7\\\" conflicts with pattern \\\"/u/{id}\\\": both match some "
       "paths and neither is more specific\")"},
      {"HandleFunc", {server, S("/u/7"), Builtin()}, "(None, None)"},
      {"HandleFunc", {server, S("//"), Builtin()}, "(None, None)"},
  };
  // Run after the address table and on a server of its own, so the routes registered here do not
  // meet those of other tests.
  ExpectRows(patterns, Call, Show);
}

TEST(HttpModuleTest, ServerObjects) {
  Value a = First(Call("NewServer", {S(":8080")}));
  Value b = First(Call("NewServer", {S(":8080")}));
  const auto* m = a.as<value::Map>();
  ASSERT_NE(m, nullptr);
  std::string id = m->FindString("_serverID")->Inspect();
  // regex_match has to cover the whole string, so this demands exactly 16 lowercase hex digits and
  // nothing around them.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  // The address does not identify a server, since both use :8080; the ID has to tell them apart.
  EXPECT_NE(id, b.as<value::Map>()->FindString("_serverID")->Inspect());
  // The ID differs from server to server, so it is spliced into the expected text. The rest pins
  // the default timeouts, the order of the entries and that TLS starts switched off.
  EXPECT_EQ(a.Inspect(),
            "{addr: :8080, readTimeout: 30, writeTimeout: 30, idleTimeout: 120, tlsEnabled: false, "
            "certFile: , keyFile: , _serverID: " +
                id + "}");
  // Paths filled in by hand without EnableTLS: the first failing check speaks.
  Value forged = M({{"_serverID", S(id)}, {"tlsEnabled", B(true)}});
  // The ID is real, so the server is found, and the TLS settings are read from the map that was
  // passed in. It has tlsEnabled but no file entries, and the call fails there, before a port is
  // needed.
  EXPECT_EQ(Show(Call("ListenAndServe", {forged})),
            "(None, \"TLS certificate or key file not configured\")");
  // With both entries present the check for missing settings passes, and the next one, which looks
  // at the paths themselves, gives the answer.
  forged.as<value::Map>()->SetString("certFile", S(""));
  forged.as<value::Map>()->SetString("keyFile", S(""));
  EXPECT_EQ(Show(Call("ListenAndServe", {forged})),
            "(None, \"TLS certificate and key file paths cannot be empty\")");
}

TEST(HttpModuleTest, SetTimeoutText) {
  // 90 seconds is one minute and 30 seconds, so 1m30s. Once a larger unit is shown the smaller
  // ones stay even when they are zero: 3600 gives 1h0m0s. Zero and negative numbers are accepted,
  // and the sign is kept in the text.
  std::vector<std::pair<int64_t, std::string>> cases = {
      {30, "30s"}, {90, "1m30s"}, {3600, "1h0m0s"}, {0, "0s"}, {-5, "-5s"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(Show(Call("SetTimeout", {I(seconds)})), "(\"Timeout set to " + text + "\", None)");
}

TEST(HttpModuleTest, RequestObjects) {
  Value req =
      First(Call("NewRequest", {S(""), S("http://Example.com/a b?q=1#frag"), S("payload")}));
  const auto* m = req.as<value::Map>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FindString("method")->Inspect(), "GET");
  // The URL is stored as printed after parsing, not as typed: the space in the path becomes %20,
  // while the host keeps its capital letter and the fragment stays.
  EXPECT_EQ(m->FindString("url")->Inspect(), "http://Example.com/a%20b?q=1#frag");
  EXPECT_EQ(m->FindString("headers")->Inspect(), "{}");
  EXPECT_EQ(m->FindString("body")->Inspect(), "payload");
  // The entry prints as a hexadecimal handle that can differ from run to run, so only its form is
  // checked.
  EXPECT_TRUE(
      std::regex_match(m->FindString("_internal_request")->Inspect(), std::regex("0x[0-9a-f]+")));
  // SetHeader keeps the name as given and answers the very map.
  Value bare = M({});
  // The map has no headers entry yet, so SetHeader has to create one before it can store the
  // value.
  Value out = First(Call("SetHeader", {bare, S("x-trace"), S("1")}));
  // Identity is checked, not equal content: a script may ignore the returned value and go on using
  // the map it passed.
  EXPECT_TRUE(out.identical(bare));
  EXPECT_EQ(bare.Inspect(), "{headers: {x-trace: 1}}");
  // Chain objects
  Value chain = First(Call("Chain", {Builtin()}));
  // The last argument is the handler and those before it are middleware, so a single argument
  // leaves a count of 0.
  EXPECT_EQ(chain.as<value::Map>()->FindString("middlewareCount")->Inspect(), "0");
  EXPECT_EQ(chain.as<value::Map>()->FindString("type")->Inspect(), "middleware_chain");
  Value chain2 = First(Call("Chain", {Builtin(), Builtin()}));
  // Each call to Chain gets a handle of its own; a shared one would let one chain stand in for the
  // other.
  EXPECT_NE(chain.as<value::Map>()->FindString("_internal_chain")->Inspect(),
            chain2.as<value::Map>()->FindString("_internal_chain")->Inspect());
}

TEST(HttpUrlTest, ParseAndPrint) {
  // The printed form can differ from the input: the scheme is lowercased and a raw space is
  // escaped. An escaped slash stays %2F, because decoding it would split one path segment into
  // two, and a question mark with nothing after it is kept. Relative paths, mailto addresses
  // without slashes, and user names with a bracketed IPv6 host come back unchanged.
  std::vector<std::pair<std::string_view, std::string_view>> ok = {
      {"http://example.com", "http://example.com"},
      {"HTTP://x.org/p?q=1", "http://x.org/p?q=1"},
      {"http://x.org/a%2Fb", "http://x.org/a%2Fb"},
      {"http://x.org/a b", "http://x.org/a%20b"},
      {"http://u:p@[::1]:80/", "http://u:p@[::1]:80/"},
      {"/rel/path?x", "/rel/path?x"},
      {"mailto:a@b", "mailto:a@b"},
      {"http://x.org/?", "http://x.org/?"},
  };
  for (const auto& [in, want] : ok) {
    auto u = ParseUrl(in);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a URL. ASSERT also stops the test before u is dereferenced below.
    ASSERT_TRUE(u.has_value()) << in << ": " << u.error();
    EXPECT_EQ(u->String(), want) << in;
  }
  // Each message quotes the whole input, with control characters escaped, and then names the part
  // at fault. A scheme must start with a letter, so in 1a:b/c the text before the colon is no
  // scheme; the input is then read as a relative path, whose first segment may not contain a
  // colon.
  std::vector<std::pair<std::string_view, std::string_view>> bad = {
      {"::", "parse \"::\": missing protocol scheme"},
      {"http://x.org:port/", "parse \"http://x.org:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://x.org/%zz", "parse \"http://x.org/%zz\": invalid URL escape \"%zz\""},
      {"http://x.org/\n", "parse \"http://x.org/\\n\": net/url: invalid control character in URL"},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
  };
  // error() is read without a check, so every input in this table has to fail to parse.
  for (const auto& [in, want] : bad) EXPECT_EQ(ParseUrl(in).error(), want) << in;
}

TEST(HttpUrlTest, HeaderNamesAndQueries) {
  // The first letter and each letter after a hyphen become upper case and the others lower case,
  // whatever the input looked like.
  EXPECT_EQ(CanonicalHeaderKey("x-custom-id"), "X-Custom-Id");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-type"), "Content-Type");
  // A space cannot occur in a header name, nor can the non-ASCII bytes in the next check. Such
  // names come back unchanged, not partly capitalised.
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
  EXPECT_EQ(CanonicalHeaderKey("a\xc3\xa9"), "a\xc3\xa9");
  // Bad pairs are dropped one by one and the rest still count. c=%zz has a broken escape, and
  // f=%41;g is lost as a whole because of its semicolon, although %41 alone would be valid. The
  // empty piece between the two ampersands gives no pair, while d without an equals sign gets an
  // empty value and =e an empty name.
  auto q = ParseQuery("a=1&a=2&b=x+y&c=%zz&&d&=e&f=%41;g");
  // A list of pairs and not a map, so repeated names and their order are part of the result: a
  // appears twice, first with 1 and then with 2. The plus sign in x+y stands for a space.
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"a", "2"}, {"b", "x y"}, {"d", ""}, {"", "e"}};
  EXPECT_EQ(q, want);
}

}  // namespace
}  // namespace morvith::stdlib::modules::http
