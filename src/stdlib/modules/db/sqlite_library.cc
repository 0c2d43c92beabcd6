// SQLite, opened on first use instead of at program start (see base/shared_library.h): only
// scripts that open a database call it, and linked into the program its tables took pages that
// the loader writes at every start.
#include <sqlite3.h>

#include "base/shared_library.h"

namespace {

// The one library object that all the entries below share. The name includes the ABI number 0, so
// it asks for the runtime library and not for the unversioned development link.
morvith::base::SharedLibrary sqlite{"libsqlite3.so.0", {}, nullptr};

}  // namespace

// Fills in the library, so an entry gives only the return type, the name, the parameter list and
// the argument list. Both lists stand in their own parentheses, which makes the preprocessor take
// each as one macro argument despite its commas: (s, i, v) counts as one, not three.
#define MORVITH_SQLITE(ret, name, params, args) \
  MORVITH_SHARED_FUNCTION(sqlite, ret, name, params, args)

// Each entry repeats the signature from sqlite3.h, and its last list names the parameters again in
// the same order. Two swapped arguments of compatible types, such as the two ints of a call, would
// still compile, so check the order by eye. As SQLite is not linked into the program, a function
// that the db module starts to call needs an entry here too.
MORVITH_SQLITE(int, sqlite3_bind_double, (sqlite3_stmt * s, int i, double v), (s, i, v))
MORVITH_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v))
MORVITH_SQLITE(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(int, sqlite3_bind_parameter_count, (sqlite3_stmt * s), (s))
MORVITH_SQLITE(int, sqlite3_bind_text64,
               (sqlite3_stmt * s, int i, const char* text, sqlite3_uint64 n,
                void (*destructor)(void*), unsigned char encoding),
               (s, i, text, n, destructor, encoding))
MORVITH_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
MORVITH_SQLITE(sqlite3_int64, sqlite3_changes64, (sqlite3 * db), (db))
MORVITH_SQLITE(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s))
MORVITH_SQLITE(int, sqlite3_close_v2, (sqlite3 * db), (db))
MORVITH_SQLITE(const void*, sqlite3_column_blob, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(int, sqlite3_column_count, (sqlite3_stmt * s), (s))
MORVITH_SQLITE(const char*, sqlite3_column_decltype, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(double, sqlite3_column_double, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(const char*, sqlite3_column_name, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(int, sqlite3_column_type, (sqlite3_stmt * s, int i), (s, i))
MORVITH_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
MORVITH_SQLITE(const char*, sqlite3_errstr, (int code), (code))
MORVITH_SQLITE(int, sqlite3_exec,
               (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**),
                void* arg, char** errmsg),
               (db, sql, callback, arg, errmsg))
MORVITH_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * s), (s))
MORVITH_SQLITE(int, sqlite3_get_autocommit, (sqlite3 * db), (db))
MORVITH_SQLITE(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db))
MORVITH_SQLITE(int, sqlite3_open_v2,
               (const char* filename, sqlite3** db, int flags, const char* vfs),
               (filename, db, flags, vfs))
MORVITH_SQLITE(int, sqlite3_prepare_v2,
               (sqlite3 * db, const char* sql, int n, sqlite3_stmt** stmt, const char** tail),
               (db, sql, n, stmt, tail))
MORVITH_SQLITE(int, sqlite3_reset, (sqlite3_stmt * s), (s))
MORVITH_SQLITE(int, sqlite3_step, (sqlite3_stmt * s), (s))
