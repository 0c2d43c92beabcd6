/*
 * Loads libcurl at run time and fills one process-wide table of function pointers. The first
 * LoadCurl call runs open, which resolves each symbol through bind and then initialises libcurl;
 * later calls only return the stored outcome. A failed load is therefore final for the process.
 * Callers must see an empty text from LoadCurl before using the table from Curl.
 */
#include "stdlib/modules/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace morvith::stdlib::modules::http {
namespace {

CurlLibrary library;
std::string loadError;
std::once_flag loaded;

// Returning false stops the && chain in open, so loadError names the first missing symbol and the
// slots after it stay null.
template <class F>
bool bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot) loadError = std::string("libcurl lacks ") + name;
  return slot != nullptr;
}

void open() {
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    loadError = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return;
  }
  CurlLibrary& c = library;
  bool ok =
      bind(h, c.global_init, "curl_global_init") && bind(h, c.share_init, "curl_share_init") &&
      bind(h, c.share_setopt, "curl_share_setopt") && bind(h, c.easy_init, "curl_easy_init") &&
      bind(h, c.easy_setopt, "curl_easy_setopt") && bind(h, c.easy_perform, "curl_easy_perform") &&
      bind(h, c.easy_getinfo, "curl_easy_getinfo") && bind(h, c.easy_reset, "curl_easy_reset") &&
      bind(h, c.easy_cleanup, "curl_easy_cleanup") &&
      bind(h, c.easy_strerror, "curl_easy_strerror") &&
      bind(h, c.slist_append, "curl_slist_append") &&
      bind(h, c.slist_free_all, "curl_slist_free_all");
  // The library stays open for the process: its handles are cached across requests.
  if (ok) c.global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace

std::string LoadCurl() {
  std::call_once(loaded, open);
  return loadError;
}

const CurlLibrary& Curl() { return library; }

}  // namespace morvith::stdlib::modules::http
