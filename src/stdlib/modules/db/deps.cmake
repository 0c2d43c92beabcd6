# The db module runs on the system SQLite library.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
morvith_prefer_static(SQLITE3)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::SQLITE3)
