// The C math library, opened on first use instead of at program start (see shared_library.h):
// most scripts call none of it (a square root is an instruction), while loading it cost every
// start its mapping, its relocations and the pages those write.
#include <cfenv>
#include <cmath>

#include "base/shared_library.h"

namespace {

morvith::base::SharedLibrary libm{"libm.so.6", {}, nullptr};
// frexp, ldexp and modf are in both libraries; a definition here keeps the link from naming the
// math library for them, and the C library's, loaded already, serve.
morvith::base::SharedLibrary libc{"libc.so.6", {}, nullptr};

}  // namespace

#define MORVITH_LIBM(ret, name, params, args) \
  MORVITH_SHARED_FUNCTION(libm, ret, name, params, args)

MORVITH_LIBM(double, acosh, (double x) noexcept, (x))
MORVITH_LIBM(double, asin, (double x) noexcept, (x))
MORVITH_LIBM(double, asinh, (double x) noexcept, (x))
MORVITH_LIBM(double, atan, (double x) noexcept, (x))
MORVITH_LIBM(double, atanh, (double x) noexcept, (x))
MORVITH_LIBM(double, cbrt, (double x) noexcept, (x))
MORVITH_LIBM(double, cos, (double x) noexcept, (x))
MORVITH_LIBM(double, cosh, (double x) noexcept, (x))
MORVITH_LIBM(double, erf, (double x) noexcept, (x))
MORVITH_LIBM(double, erfc, (double x) noexcept, (x))
MORVITH_LIBM(double, exp, (double x) noexcept, (x))
MORVITH_LIBM(double, exp2, (double x) noexcept, (x))
MORVITH_LIBM(double, expm1, (double x) noexcept, (x))
MORVITH_LIBM(double, log, (double x) noexcept, (x))
MORVITH_LIBM(double, log1p, (double x) noexcept, (x))
MORVITH_LIBM(double, log2, (double x) noexcept, (x))
MORVITH_LIBM(double, round, (double x) noexcept, (x))
MORVITH_LIBM(double, roundeven, (double x) noexcept, (x))
MORVITH_LIBM(double, sin, (double x) noexcept, (x))
MORVITH_LIBM(double, sinh, (double x) noexcept, (x))
MORVITH_LIBM(double, sqrt, (double x) noexcept, (x))
MORVITH_LIBM(double, tan, (double x) noexcept, (x))
MORVITH_LIBM(double, tanh, (double x) noexcept, (x))
MORVITH_LIBM(double, tgamma, (double x) noexcept, (x))
MORVITH_LIBM(double, atan2, (double y, double x) noexcept, (y, x))
MORVITH_LIBM(double, fmod, (double x, double y) noexcept, (x, y))
MORVITH_LIBM(double, hypot, (double x, double y) noexcept, (x, y))
MORVITH_LIBM(double, nextafter, (double x, double y) noexcept, (x, y))
MORVITH_LIBM(float, nextafterf, (float x, float y) noexcept, (x, y))
MORVITH_LIBM(double, pow, (double x, double y) noexcept, (x, y))
MORVITH_LIBM(double, remainder, (double x, double y) noexcept, (x, y))
MORVITH_LIBM(double, fma, (double x, double y, double z) noexcept, (x, y, z))
MORVITH_LIBM(double, lgamma_r, (double x, int* sign) noexcept, (x, sign))
MORVITH_LIBM(void, sincos, (double x, double* s, double* c) noexcept, (x, s, c))
MORVITH_LIBM(int, fegetround, () noexcept, ())
MORVITH_LIBM(int, fesetround, (int mode) noexcept, (mode))

MORVITH_SHARED_FUNCTION(libc, double, frexp, (double x, int* exponent) noexcept, (x, exponent))
MORVITH_SHARED_FUNCTION(libc, double, ldexp, (double x, int exponent) noexcept, (x, exponent))
MORVITH_SHARED_FUNCTION(libc, double, modf, (double x, double* whole) noexcept, (x, whole))
