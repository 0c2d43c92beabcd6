// C libraries opened on their first use instead of at program start: the program links one
// definition per function it calls in place of the library (same name and type), which looks
// the function up once, opening the library the first time, and calls it.
#pragma once

#include <mutex>

namespace morvith::base {

struct SharedLibrary {
  const char* soname;
  std::once_flag once;
  void* handle = nullptr;
};

// The address of `name` in `lib`, opening the library on the first call (from any thread).
// Should the library or the function be missing, the process ends with a message, as it would
// have at start had the program been linked with the library.
void* Resolve(SharedLibrary& lib, const char* name);

}  // namespace morvith::base

// Defines `ret name params` as a call of the library's function of that name.
#define MORVITH_SHARED_FUNCTION(lib, ret, name, params, args)                              \
  extern "C" ret name params {                                                             \
    using Fn = ret(*) params;                                                              \
    static const Fn fn = reinterpret_cast<Fn>(morvith::base::Resolve(lib, #name));       \
    return fn args;                                                                        \
  }
