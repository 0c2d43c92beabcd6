# MD5 and SHA-1 for name-based UUIDs.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::LIBCRYPTO)
