# The db module runs on the system SQLite library, opened with dlopen when a script first uses a
# database (sqlite_library.cc); only its header is used at build time.
pkg_check_modules(SQLITE3 REQUIRED sqlite3)
include_directories(${SQLITE3_INCLUDE_DIRS})
list(APPEND MORVITH_STDLIB_DEPS ${CMAKE_DL_LIBS})
# Handles are recognised by their deleter (std::get_deleter), which needs run-time type
# information: the program is built without it, this file with it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/handles.cc PROPERTIES COMPILE_OPTIONS -frtti)
