#include "base/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "base/stdio.h"

namespace morvith::base {
namespace {

[[noreturn]] void Fail(const char* what, const char* detail) {
  base::FlushAll();
  auto put = [](const char* s) {
    ssize_t ignored = ::write(2, s, std::strlen(s));
    (void)ignored;
  };
  put("morvith: cannot load ");
  put(what);
  put(": ");
  put(detail ? detail : "unknown error");
  put("\n");
  ::_exit(1);
}

}  // namespace

void* Resolve(SharedLibrary& lib, const char* name) {
  std::call_once(lib.once, [&lib] {
    // Global, so that a library opened later (libcurl, for the http client, needs OpenSSL) finds
    // the same instance.
    lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_GLOBAL);
    if (!lib.handle) Fail(lib.soname, dlerror());
  });
  void* fn = dlsym(lib.handle, name);
  if (!fn) Fail(name, dlerror());
  return fn;
}

}  // namespace morvith::base
