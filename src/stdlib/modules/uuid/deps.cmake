# MD5 and SHA-1 for name-based UUIDs, from libcrypto (opened on first use by
# src/stdlib/openssl_library.cc; only its headers are used at build time).
pkg_check_modules(LIBCRYPTO REQUIRED libcrypto)
include_directories(${LIBCRYPTO_INCLUDE_DIRS})
list(APPEND MORVITH_STDLIB_DEPS ${CMAKE_DL_LIBS})
