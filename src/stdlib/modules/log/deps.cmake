# Rotated log files are compressed with zlib's gzip streams.
pkg_check_modules(MORVITH_ZLIB REQUIRED IMPORTED_TARGET zlib)
morvith_prefer_static(MORVITH_ZLIB)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::MORVITH_ZLIB)
