// The server side without sockets: routing, script handler dispatch, response builtins, JSON,
// middleware chains and static files, answered into a recording response writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "module_test_support.h"
#include "stdlib/modules/http/handlers.h"
#include "stdlib/modules/http/middleware.h"
#include "stdlib/modules/http/router.h"
#include "stdlib/modules/http/sniff.h"
#include "stdlib/modules/http/static_files.h"

namespace morvith::stdlib::modules::http {
namespace {

using namespace test_support;

// Records what a handler sends: the status and headers at the first status line, the body.
class Recorder : public ResponseWriter {
 public:
  // Handlers may edit this map at any time, but a client would only see the copy that WriteHeader
  // takes, so the tests read sent, not live.
  Headers& header() override { return live; }
  void WriteHeader(int code) override {
    // Only the first status line counts; later calls leave both status and sent as they were.
    if (wrote) return;
    wrote = true;
    status = code;
    // A copy, so headers changed after this point show up in live and not in sent.
    sent = live;
  }
  std::expected<void, std::string> Write(std::string_view data) override {
    // A body without an explicit status starts the response with 200, which also freezes the
    // headers before the first byte is recorded.
    if (!wrote) WriteHeader(200);
    body += data;
    return {};
  }
  bool HeaderWritten() const override { return wrote; }
  // What the connection would send for a response the handler left unstarted.
  void Finish() {
    // Without this, a handler that wrote nothing would leave status at 0 and sent empty, which no
    // client ever sees.
    if (!wrote) WriteHeader(200);
  }

  Headers live, sent;
  int status = 0;
  bool wrote = false;
  std::string body;
};

ServerRequest Request(std::string method, std::string target, std::string body = "") {
  ServerRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  // The result is dereferenced unchecked, so a test's target has to parse. It is read from
  // r.target because the parameter has already been moved from.
  r.url = *ParseRequestTarget(r.target);
  r.body = std::move(body);
  return r;
}

using Script = std::function<Value(Args)>;

Value Fn(Script f) { return Value(value::MakeRef<value::BuiltinFunction>("f", "", std::move(f))); }

// Calls a member builtin of a response or request object.
Value Member(const Value& object, std::string_view name, std::vector<Value> args) {
  // The object must be a Map holding a BuiltinFunction under this name; neither the lookup nor the
  // casts are checked.
  const Value* f = object.as<value::Map>()->FindString(name);
  return f->as<value::BuiltinFunction>()->Call(args);
}

Recorder Serve(const Router& router, std::string method, std::string target) {
  Recorder w;
  ServerRequest r = Request(std::move(method), std::move(target));
  router.Serve(r, w);
  w.Finish();
  return w;
}

Handler Tag(std::string tag) {
  // The tag is captured by value because the handler lives on in the router after Tag returns.
  return [tag](ServerRequest&, ResponseWriter& w) { (void)w.Write(tag); };
}

TEST(HttpRouterTest, MostSpecificPatternWins) {
  Router router;
  // Each handler writes its own pattern, so the body of an answer names the registration that won.
  for (const char* p : {"/", "/users/", "/users/{id}", "/users/me", "/files/{path...}", "/x*"})
    ASSERT_TRUE(router.Register(p, Tag(p)).has_value()) << p;
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // /users/42/posts has one segment too many for /users/{id} and falls back to the subtree
  // /users/. /users/ itself does not count as an empty id. The star in /x* is an ordinary
  // character to the router: /x* matches only itself, and /xy goes to the root. /users has no
  // pattern of its own, so it is sent on to the subtree with its slash, and dot segments are
  // resolved by a redirect before any handler runs.
  std::vector<Case> cases = {
      {"/", 200, "/"},
      {"/users/42", 200, "/users/{id}"},
      {"/users/me", 200, "/users/me"},
      {"/users/", 200, "/users/"},
      {"/users/42/posts", 200, "/users/"},
      {"/files/a/b.txt", 200, "/files/{path...}"},
      {"/x*", 200, "/x*"},
      {"/xy", 200, "/"},
      {"/users", 301, "<a href=\"/users/\">Moved Permanently</a>.\n\n"},
      {"/a/../users/7", 301, "<a href=\"/users/7\">Moved Permanently</a>.\n\n"},
  };
  for (const Case& c : cases) {
    Recorder w = Serve(router, "GET", c.target);
    EXPECT_EQ(w.status, c.status) << c.target;
    EXPECT_EQ(w.body, c.body) << c.target;
  }
  // With no pattern at all the router answers by itself, and its plain-text error carries nosniff
  // so that a browser does not guess another type.
  Router empty;
  Recorder w = Serve(empty, "GET", "/nothing");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
  // A query survives the redirect to the clean path.
  w = Serve(router, "GET", "//users//9?a=1");
  EXPECT_EQ(w.sent.Get("Location"), "/users/9?a=1");
}

TEST(HttpHandlerTest, RequestObjectAndParams) {
  Value seenRequest;
  // Captured by reference, so the request object can be inspected after Serve has returned.
  Value handler = Fn([&](Args args) {
    seenRequest = args[0];
    return Value();
  });
  Router router;
  // The pattern is given twice: the router matches with one copy, the script handler takes
  // parameter names from the other. The two have to agree, or params would not fit the path.
  ASSERT_TRUE(
      router.Register("/items/{id}", MakeScriptHandler(handler, "/items/{id}")).has_value());
  Recorder w;
  ServerRequest r = Request("POST", "/items/7?a=1&a=2&b=x", "hello");
  // Two spellings of one name end up under the canonical Accept, with the values joined in the
  // order they were added. Repeated query values are joined too, as in a: 1,2.
  r.headers.Add("accept", "text/html");
  r.headers.Add("Accept", "*/*");
  // Finish is not called here, so the 200 checked below was sent on the way through the script
  // handler and does not come from the Recorder's fallback.
  router.Serve(r, w);
  EXPECT_EQ(seenRequest.Inspect(),
            "{method: POST, url: /items/7?a=1&a=2&b=x, path: /items/7, query: {a: 1,2, b: x}, "
            "headers: {Accept: text/html, */*}, body: hello, params: {id: 7}}");
  // Nothing written: the status line goes out with 200 and no body.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "");

  // A subtree pattern finds no parameters.
  std::vector<std::pair<std::string_view, std::string_view>> none = {{"/static/", "/static/a.css"},
                                                                     {"/users/{id}", "/users/1/2"}};
  // /users/{id} has two segments and /users/1/2 has three, so this is no match at all, which
  // differs from a match with an empty set of parameters.
  for (const auto& [pattern, path] : none) EXPECT_FALSE(ParseUrlPath(pattern, path)) << pattern;
  // A name used twice keeps its last value: x is first 1, then 3.
  EXPECT_EQ(*ParseUrlPath("/a/{x}/{y}/{x}", "/a/1/2/3"), (Params{{"x", "3"}, {"y", "2"}}));
  // Here, unlike in the router, a trailing star matches by prefix. The match succeeds but names no
  // parameters.
  EXPECT_EQ(*ParseUrlPath("/files*", "/files/deep/x"), Params{});
  // Empty braces give a parameter with an empty name, and the empty segment after /e/ still counts
  // as its value.
  EXPECT_EQ(*ParseUrlPath("/e/{}", "/e/"), (Params{{"", ""}}));
}

TEST(HttpHandlerTest, ResultsAndResponseBuiltins) {
  struct Case {
    std::string name;
    Script body;
    int status;
    std::string text;
  };
  // An error value and a runtime error are treated alike: status 500 and the message with a
  // newline. Once something has been written the 200 is already out, so the message can only be
  // appended: "partial " plus "failed\n".
  std::vector<Case> cases = {
      {"no content", [](Args a) { return Member(a[1], "setStatus", {I(204)}); }, 204, ""},
      {"status then write",
       [](Args a) {
         Member(a[1], "setStatus", {I(404)});
         Member(a[1], "write", {S("missing")});
         // Too late: the status line went out with the first write.
         Member(a[1], "setStatus", {I(500)});
         return Member(a[1], "write", {S("!")});
       },
       404, "missing!"},
      {"error value", [](Args) { return value::MakeErrorValue("went wrong"); }, 500,
       "went wrong\n"},
      {"runtime error", [](Args) { return value::MakeError("index out of range"); }, 500,
       "index out of range\n"},
      {"error after writing",
       [](Args a) {
         Member(a[1], "write", {S("partial ")});
         return value::MakeErrorValue("failed");
       },
       200, "partial failed\n"},
      {"json",
       [](Args a) {
         auto m = value::MakeRef<value::Map>();
         // b goes in before a, yet the output starts with a: keys are written in sorted order.
         m->SetString("b", I(1));
         m->SetString("a", A({B(true), N, F(1.5)}));
         return Member(a[1], "json", {Value(std::move(m))});
       },
       200, "{\"a\":[true,null,1.5],\"b\":1}"},
  };
  for (const Case& c : cases) {
    // A fresh router for each case, because all of them register the same pattern.
    Router router;
    ASSERT_TRUE(router.Register("/", MakeScriptHandler(Fn(c.body), "/")).has_value());
    Recorder w = Serve(router, "GET", "/");
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.text) << c.name;
  }

  // The builtins' own answers, and what the response object shows afterwards.
  Value response;
  std::vector<std::string> answers;
  Value handler = Fn([&](Args a) {
    // Kept beyond the request, so that the test can call its builtins after the response is over.
    response = a[1];
    auto show = [&](Value v) { answers.push_back(Show(v)); };
    show(Member(a[1], "setStatus", {S("404")}));
    show(Member(a[1], "setStatus", {}));
    show(Member(a[1], "setHeader", {S("x-custom-id"), I(1)}));
    show(Member(a[1], "setHeader", {S("x-custom-id"), S("a")}));
    // The same header in another spelling: the second call replaces a with b.
    show(Member(a[1], "setHeader", {S("X-CUSTOM-ID"), S("b")}));
    show(Member(a[1], "write", {I(1)}));
    // NaN has no JSON form. The conversion fails before anything is written, so the later json
    // call still supplies the whole body.
    show(Member(a[1], "json", {F(std::nan(""))}));
    show(Member(a[1], "json", {}));
    // A tuple is sent as its printed text, (1, x), in the form of a JSON string.
    show(Member(a[1], "json", {value::MakeTuple({I(1), S("x")})}));
    return Value();
  });
  Router router;
  ASSERT_TRUE(router.Register("/", MakeScriptHandler(handler, "/")).has_value());
  Recorder w = Serve(router, "GET", "/");
  EXPECT_EQ(answers,
            (std::vector<std::string>{"!status code must be an integer",
                                      "!setStatus requires exactly one argument (status code)",
                                      "!header key and value must be strings", "None", "None",
                                      "!data must be a string",
                                      "!failed to convert to JSON: json: unsupported value: NaN",
                                      "!json requires exactly one argument (data)", "None"}));
  EXPECT_EQ(w.sent.Get("X-Custom-Id"), "b");
  EXPECT_EQ(w.sent.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "\"(1, x)\"");
  // The object's data entries stay as made; after the request the builtins reach nothing.
  const auto* obj = response.as<value::Map>();
  EXPECT_EQ(obj->FindString("written")->Inspect(), "false");
  EXPECT_EQ(obj->FindString("headers")->Inspect(), "{}");
  // A script can hold on to the response object longer than the writer behind it exists, so a late
  // call has to answer with an error value and not touch the writer.
  EXPECT_EQ(Show(Member(response, "write", {S("late")})),
            "!failed to write response: response already finished");
  EXPECT_EQ(Show(CallHandlerFunction(value::Value(value::MakeRef<value::Map>()), N, N)),
            "!unsupported handler type");
}

TEST(HttpHandlerTest, JsonText) {
  auto nested = value::MakeRef<value::Map>();
  // The characters <, & and > and the line separator U+2028 are escaped, which lets the text be
  // embedded in HTML or script. The last byte is not valid UTF-8 and becomes the replacement
  // character.
  nested->SetString("z", S("<&>\xe2\x80\xa8\xff"));
  // Very large and very small numbers use exponents: 1e+21 with its plus sign, 1e-7 without a
  // padding zero.
  nested->SetString("y", F(1e21));
  nested->SetString("x", F(1e-7));
  EXPECT_EQ(*ConvertToJSON(Value(nested)),
            "{\"x\":1e-7,\"y\":1e+21,\"z\":\"\\u003c\\u0026\\u003e\\u2028\\ufffd\"}");
  auto bad = value::MakeRef<value::Map>();
  bad->Set(I(1), S("x"));
  EXPECT_EQ(ConvertToJSON(Value(bad)).error(), "json: unsupported map key of type INTEGER");
  // A map that holds itself is refused, not followed for ever.
  auto self = value::MakeRef<value::Map>();
  self->SetString("me", Value(self));
  EXPECT_EQ(ConvertToJSON(Value(self)).error(), "json: unsupported value: encountered a cycle");
  // Cuts the map's reference to itself, so that nothing keeps it alive after the test.
  self->SetString("me", N);
}

TEST(HttpMiddlewareTest, ChainRunsInOrderAndStopsWithoutNext) {
  std::vector<std::string> log;
  auto middleware = [&](std::string name, bool callNext) {
    // The log is shared by reference, while name and callNext are copied because the factory's
    // parameters are gone when the middleware runs.
    return Fn([&log, name, callNext](Args a) {
      log.push_back(name + " in");
      // The third argument is next. The call returns only when the rest of the chain is done, so
      // the "out" entries appear in reverse order.
      if (callNext) a[2].as<value::BuiltinFunction>()->Call({});
      log.push_back(name + " out");
      return Value();
    });
  };
  Value handler = Fn([&](Args a) {
    log.push_back("handler");
    return Member(a[1], "write", {S("done")});
  });
  std::vector<Value> both{middleware("first", true), middleware("second", true)};
  auto chain = NewScriptChain(both, handler);
  Recorder w;
  ServerRequest r = Request("GET", "/");
  chain->ServeHTTP(w, r);
  EXPECT_EQ(log, (std::vector<std::string>{"first in", "second in", "handler", "second out",
                                           "first out"}));
  EXPECT_EQ(w.body, "done");

  log.clear();
  std::vector<Value> stopping{middleware("guard", false), middleware("never", true)};
  Recorder w2;
  NewScriptChain(stopping, handler)->ServeHTTP(w2, r);
  EXPECT_EQ(log, (std::vector<std::string>{"guard in", "guard out"}));
  // Neither the stopped chain nor ServeHTTP starts a response, and with no Finish here the
  // Recorder shows that.
  EXPECT_FALSE(w2.wrote);
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directories.
    // Tests within one process reuse the path, so TearDown has to clear it.
    root_ = std::string(::testing::TempDir()) + "static_" + std::to_string(::getpid());
    // This path begins with the root's own text, so a check that merely compared string prefixes
    // would take it for a place inside the root.
    outside_ = root_ + "_outside";
    ::mkdir(root_.c_str(), 0755);
    ::mkdir((root_ + "/css").c_str(), 0755);
    ::mkdir((root_ + "/docs").c_str(), 0755);
    ::mkdir(outside_.c_str(), 0755);
    write(root_ + "/css/site.css", "body{color:red}");
    write(root_ + "/docs/index.html", "<p>docs</p>");
    // The length is given because the first byte is a NUL, which would end a C string at once.
    write(root_ + "/data.bin", std::string("\x00\x01\x02rest", 7));
    // Inside the root this file is reachable through two links made below, leak.txt and outdir.
    // The third link, alias.css, points back into the root.
    write(outside_ + "/secret.txt", "secret");
    ::symlink((outside_ + "/secret.txt").c_str(), (root_ + "/leak.txt").c_str());
    ::symlink(outside_.c_str(), (root_ + "/outdir").c_str());
    ::symlink((root_ + "/css/site.css").c_str(), (root_ + "/alias.css").c_str());
    // The handler sees paths relative to its root: /static/css/site.css arrives as /css/site.css.
    ASSERT_TRUE(router_.Register("/static/", StripPrefix("/static", NewSecureFileHandler(root_)))
                    .has_value());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + root_ + "' '" + outside_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void write(const std::string& path, std::string_view data) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any request reads it.
    std::ofstream(path, std::ios::binary) << data;
  }
  Recorder get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Recorder w;
    ServerRequest r = Request("GET", std::move(target));
    for (auto& [k, v] : headers) r.headers.Add(k, v);
    router_.Serve(r, w);
    w.Finish();
    return w;
  }
  std::string root_, outside_;
  Router router_;
};

TEST_F(StaticFilesTest, FilesTypesAndSecurityHeaders) {
  Recorder w = get("/static/css/site.css");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "body{color:red}");
  EXPECT_EQ(w.sent.Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(w.sent.Get("Content-Length"), "15");
  EXPECT_EQ(w.sent.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.sent.Get("Last-Modified").empty());
  EXPECT_EQ(get("/static/data.bin").sent.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/static/alias.css").status, 200);  // a link that stays inside the root
  Recorder missing = get("/static/missing.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.sent.Get("X-Frame-Options"), "DENY");
  // No pattern covers this path, so the answer comes from the router and not from the file
  // handler.
  EXPECT_EQ(get("/elsewhere/x").status, 404);
}

TEST_F(StaticFilesTest, NothingOutsideTheRoot) {
  // The first two leave the root through links, the others through percent escapes: %2e is a dot,
  // %2f a slash, %00 a NUL. How each is refused is left open; what counts is that the status is
  // not 200 and the file's text does not appear.
  for (std::string target : {"/static/leak.txt", "/static/outdir/secret.txt", "/static/%2e%2e/x",
                             "/static/css/%00.css", "/static/..%2f..%2fetc/passwd"}) {
    Recorder w = get(target);
    EXPECT_NE(w.status, 200) << target;
    EXPECT_EQ(w.body.find("secret"), std::string::npos) << target;
  }
}

TEST_F(StaticFilesTest, RedirectsListingsAndIndexPages) {
  Recorder w = get("/static/css");
  EXPECT_EQ(w.status, 301);
  // Relative on purpose of the prefix: the handler no longer sees /static, but a client resolves
  // css/ against /static/css and gets /static/css/.
  EXPECT_EQ(w.sent.Get("Location"), "css/");
  // Resolved against /static/css/site.css/, this leads back to /static/css/site.css.
  EXPECT_EQ(get("/static/css/site.css/").sent.Get("Location"), "../site.css");
  EXPECT_EQ(get("/static/docs/index.html?x=1").sent.Get("Location"), "./?x=1");
  // docs has an index.html and is answered with it; css has none, so below it gets a listing.
  EXPECT_EQ(get("/static/docs/").body, "<p>docs</p>");
  Recorder list = get("/static/css/");
  EXPECT_EQ(list.sent.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(list.body.find("<a href=\"site.css\">site.css</a>"), std::string::npos);
}

TEST_F(StaticFilesTest, RangesAndConditions) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  // The file has 15 bytes, at offsets 0 to 14. A suffix of 3 starts at 15 - 3 = 12, and an end of
  // 99999 is cut to 14. A start of 100 lies past the end and is answered with the size, while 5-2
  // is malformed and gets no Content-Range. 0-9 and 5-14 ask for 10 + 10 = 20 bytes, more than 15.
  std::vector<Case> cases = {
      {"bytes=0-3", 206, "body", "bytes 0-3/15"},
      {"bytes=-3", 206, "ed}", "bytes 12-14/15"},
      {"bytes=9-", 206, "r:red}", "bytes 9-14/15"},
      {"bytes=100-", 416, "invalid range: failed to overlap\n", "bytes */15"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"bytes=0-99999", 206, "body{color:red}", "bytes 0-14/15"},
      // Overlapping ranges asking for more than the file: the whole file.
      {"bytes=0-9,5-14", 200, "body{color:red}", ""},
  };
  for (const Case& c : cases) {
    Recorder w = get("/static/css/site.css", {{"Range", c.range}});
    EXPECT_EQ(w.status, c.status) << c.range;
    EXPECT_EQ(w.body, c.body) << c.range;
    EXPECT_EQ(w.sent.Get("Content-Range"), c.contentRange) << c.range;
  }
  Recorder multi = get("/static/css/site.css", {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_NE(multi.sent.Get("Content-Type").find("multipart/byteranges; boundary="),
            std::string::npos);
  // Boundaries and part headers count towards the length as well, so it is compared with the
  // recorded body and not with the four bytes asked for.
  EXPECT_EQ(std::to_string(multi.body.size()), multi.sent.Get("Content-Length"));

  std::string modified = get("/static/css/site.css").sent.Get("Last-Modified");
  // HTTP dates hold whole seconds, so the file's finer modification time must not make it look
  // newer than its own Last-Modified.
  EXPECT_EQ(get("/static/css/site.css", {{"If-Modified-Since", modified}}).status, 304);
  EXPECT_EQ(
      get("/static/css/site.css", {{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}).status,
      200);
  EXPECT_EQ(get("/static/css/site.css", {{"If-Unmodified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}})
                .status,
            412);
  // The star matches any file that exists, so a GET finds its copy still current.
  EXPECT_EQ(get("/static/css/site.css", {{"If-None-Match", "*"}}).status, 304);
  // If-Range with an old date sends the whole file.
  Recorder stale = get("/static/css/site.css",
                       {{"Range", "bytes=0-3"}, {"If-Range", "Mon, 02 Jan 2006 15:04:05 GMT"}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(ParseHttpDate(HttpDate(1700000000)), 1700000000);
}

TEST(HttpSniffTest, ContentTypes) {
  // Leading blanks do not hide an HTML tag, and empty input counts as text. Data containing NUL
  // bytes is built with an explicit length, since it would otherwise be cut short.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\x0D\x0A\x1A\x0A....", "image/png"},
      {"GIF89a..", "image/gif"},
      {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(DetectContentType(data), type) << data;
  // The extension is matched without regard to case, and only the last path element matters here.
  EXPECT_EQ(TypeByExtension("a/b/site.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension("noext"), "");
}

}  // namespace
}  // namespace morvith::stdlib::modules::http
