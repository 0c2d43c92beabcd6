// The http module's table: eight client builtins, the eleven server builtins, then Chain.
#include "stdlib/modules/http/http.h"

#include "stdlib/modules/http/client.h"
#include "stdlib/modules/http/middleware.h"
#include "stdlib/modules/http/server.h"

namespace morvith::stdlib::modules::http {
namespace {

// Shared by the Returns sections of Get, Post, NewRequest and NewServer, whose Syntax lines all
// show a result paired with an error. The wording has to hold for each of them; a builtin that
// reports failure in another way needs a line of its own.
constexpr std::string_view kReturnsError = "error - None on success, error message on failure";

}  // namespace

namespace {

// Stands in the Notes of Get, Post, Do, Put and Delete. Head, which returns a response without
// body, goes without it. This is help text and nothing more: editing the number changes what users
// read, not the limit, so the two have to be changed together. The size counts after decoding, so
// a small compressed download can still go over it.
constexpr const char* kResponseLimit =
    "- a response body over 64 MiB (after decoding) fails the call";
// Shown for Do, Put and Delete; the entries of Get, Post and Head make no such statement. Like the
// size above, the number is only quoted here, so a change to the time limit has to be repeated in
// this text.
constexpr const char* kThirtySeconds = "- the exchange is limited to 30 seconds";
// For ListenAndServe and ListenAndServeTLS alike. A script that calls either one in its main task
// gets no further while the server runs, so it registers its handlers first.
constexpr const char* kBlocks = "- blocks the calling task while the server runs";
// Two limits with two answers: 413 concerns a single body, 503 the sum of those being read at
// once. Nine bodies of 30 MiB each pass the first, but together they make 270 MiB and go over the
// second. The adjacent literals form one string and so one note, which is why the first ends in a
// blank.
constexpr const char* kBodyLimits =
    "- a request body may hold 32 MiB (413 over it); bodies being read together 256 MiB "
    "(503 with Retry-After over it)";
// Tells users why a busy server seems to stop accepting: with a descriptor limit of 1000, about
// 900 connections can be open, and the next peer waits instead of being refused. As above, the
// blank at the end of the first literal separates two words.
constexpr const char* kConnectionCap =
    "- open connections stop about a tenth short of the descriptor limit (ulimit -n); new ones "
    "wait until one closes";

}  // namespace

// Each entry joins the name scripts call, its help and the C++ function behind it. The name is
// written in the key, in Help and in Syntax, and nothing here compares them, so a rename has to
// touch all three. The entries build on one another: NewRequest makes the map that SetHeader and
// Do take, NewServer the one that HandleFunc, EnableTLS and the two ListenAndServe builtins take,
// and FileServer the description that HandleFileServer mounts on a server. Changing the shape of
// such a map affects every builtin that receives it.
value::Ref<value::Module> Module() {
  return MakeModule(
      "http",
      {
          {"Get",
           Help("Get", "sends a GET request and returns the response.")
               .Syntax("http.Get(url string) (response, error)")
               .Section("Parameters", {"url string - the address to request"})
               .Section("Returns",
                        {"response map - status, statusText, body and headers", kReturnsError})
               .Section("Notes", {kResponseLimit}),
           Get},
          {"Post",
           Help("Post", "sends a POST request with a body and returns the response.")
               .Syntax("http.Post(url string, contentType string, body string) (response, error)")
               .Section("Parameters", {"url string - the address to request",
                                       "contentType string - the Content-Type of the body",
                                       "body string - the request body"})
               .Section("Returns",
                        {"response map - status, statusText, body and headers", kReturnsError})
               .Section("Notes", {kResponseLimit}),
           Post},
          {"NewRequest",
           Help("NewRequest", "prepares a request for Do without sending it.")
               .Syntax("http.NewRequest(method string, url string, body string) (request, error)")
               .Section("Returns", {"request map - method, url, headers and body", kReturnsError}),
           NewRequest},
          {"Do",
           Help("Do",
                "sends a prepared request (with its headers and body) and returns the response.")
               .Syntax("http.Do(request map) (response, error)")
               .Section("Notes", {kThirtySeconds, kResponseLimit}),
           Do},
          {"Put",
           Help("Put", "sends a PUT request with a body and returns the response.")
               .Syntax("http.Put(url string, contentType string, body string) (response, error)")
               .Section("Notes", {kThirtySeconds, kResponseLimit}),
           Put},
          {"Delete",
           Help("Delete", "sends a DELETE request and returns the response.")
               .Syntax("http.Delete(url string) (response, error)")
               .Section("Notes", {kThirtySeconds, kResponseLimit}),
           Delete},
          {"Head",
           Help("Head", "sends a HEAD request and returns the response without body.")
               .Syntax("http.Head(url string) (response, error)"),
           Head},
          {"SetHeader",
           Help("SetHeader", "sets a header of a prepared request.")
               .Syntax("http.SetHeader(request map, key string, value string) (request, error)"),
           SetHeader},
          {"NewServer",
           Help("NewServer", "creates an HTTP server for an address such as \":8080\".")
               .Syntax("http.NewServer(addr string) (server, error)")
               .Section("Returns", {"server map - the server object", kReturnsError}),
           NewServer},
          {"HandleFunc",
           Help("HandleFunc", "registers a handler function for a URL pattern.")
               .Syntax(
                   "http.HandleFunc(server map, pattern string, handler function) (None, error)")
               .Section("Parameters",
                        {"server map - from http.NewServer",
                         "pattern string - a path; a final / serves the subtree; {name} "
                         "captures a segment",
                         "handler function - called with (request, response)"}),
           HandleFunc},
          {"ListenAndServe",
           Help("ListenAndServe",
                "serves HTTP (or HTTPS once TLS is enabled) on the server's address.")
               .Syntax("http.ListenAndServe(server map) (None, error)")
               .Section("Notes", {kBlocks, kBodyLimits, kConnectionCap}),
           ListenAndServe},
          {"FileServer",
           Help("FileServer", "describes a static file server for a directory under a URL path.")
               .Syntax("http.FileServer(urlPath string, rootDir string) (fileServer, error)"),
           FileServer},
          {"SetTimeout",
           Help("SetTimeout", "reports a timeout in seconds as duration text.")
               .Syntax("http.SetTimeout(seconds int) (string, error)"),
           SetTimeout},
          {"EnableTLS",
           Help("EnableTLS", "checks a certificate and private key and enables HTTPS for a server.")
               .Syntax("http.EnableTLS(server map, certFile string, keyFile string) (None, error)"),
           EnableTLS},
          {"NewMux", Help("NewMux", "returns a mux object.").Syntax("http.NewMux() (mux, error)"),
           NewMux},
          {"SetHandler",
           Help("SetHandler", "accepts a server and a handler and does nothing else.")
               .Syntax("http.SetHandler(server, handler) (None, error)"),
           SetHandler},
          {"HandleFileServer",
           Help("HandleFileServer", "serves a file server's directory under its URL path.")
               .Syntax("http.HandleFileServer(server map, fileServer map) (None, error)"),
           HandleFileServer},
          {"WriteResponse",
           Help("WriteResponse", "accepts four values and does nothing else.")
               .Syntax("http.WriteResponse(response, status, contentType, body) (None, error)"),
           WriteResponse},
          {"ListenAndServeTLS",
           Help("ListenAndServeTLS",
                "serves HTTPS on the server's address with its certificate and key.")
               .Syntax("http.ListenAndServeTLS(server map) (None, error)")
               .Section("Notes", {kBlocks, kBodyLimits, kConnectionCap}),
           ListenAndServeTLS},
          {"Chain",
           Help("Chain", "builds a middleware chain ending in a handler.")
               .Syntax("http.Chain(middleware..., handler) (chain, error)"),
           Chain},
      });
}

}  // namespace morvith::stdlib::modules::http
