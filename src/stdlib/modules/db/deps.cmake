# The db module runs on the system SQLite library, opened with dlopen when a script first uses a
# database (sqlite_library.cc); only its header is used at build time.
pkg_check_modules(SQLITE3 REQUIRED sqlite3)
include_directories(${SQLITE3_INCLUDE_DIRS})
list(APPEND MORVITH_STDLIB_DEPS ${CMAKE_DL_LIBS})
