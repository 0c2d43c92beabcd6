// libcurl, opened on the first client request instead of at program start: the library and the
// thirty-odd libraries it pulls in cost a short script more time to load than anything else it
// does, and most scripts never make a request.
#pragma once

#include <curl/curl.h>

#include <string>

namespace morvith::stdlib::modules::http {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_reset)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// Opens the library once per process (thread-safe); an empty text when it is ready, otherwise
// why it could not be opened. Curl() may be used only after a successful LoadCurl().
std::string LoadCurl();
const CurlLibrary& Curl();

}  // namespace morvith::stdlib::modules::http
