# The db module runs on the system SQLite library.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::SQLITE3)
