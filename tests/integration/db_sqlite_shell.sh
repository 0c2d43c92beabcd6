#!/usr/bin/env bash
# A database file written by a script reads back in the sqlite3 shell, and one made by the shell
# reads back in a script (column types included).
#   db_sqlite_shell.sh MORVITH
source "$(dirname "$0")/lib/common.sh" "$1"

cat > write.mrv <<'MRV'
package main

import "fmt"
import "db"

func main() {
    conn, err := db.Open("sqlite3", "script.db")
    if err != None {
        fmt.Println(err)
        return
    }
    db.Exec(conn, "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, score REAL, ok BOOLEAN)")
    db.Create(conn, "people", {"name": "Ann O'Neil", "score": 9.5, "ok": true})
    db.Create(conn, "people", {"name": "bob", "score": None, "ok": false})
    tx, _ := db.Begin(conn)
    db.TxExec(tx, "INSERT INTO people (name, score) VALUES (?, ?)", "cy", 7)
    db.Commit(tx)
    db.MigrateUp(conn, 1, "first", "CREATE TABLE extra (x)")
    db.Close(conn)
}
MRV
sqlite3 shell.db <<'SQL'
CREATE TABLE events (id INTEGER PRIMARY KEY, title TEXT, at DATETIME, day DATE, done BOOLEAN,
                     weight REAL, raw BLOB, stamp TIMESTAMP);
INSERT INTO events VALUES (1, 'launch', '2024-03-01 12:30:00', '2024-03-02', 1, 2.5, x'414243',
                           1700000000);
INSERT INTO events VALUES (2, 'draft', '2024-03-01T08:00:00+02:00', 'not a date', 0, NULL, NULL,
                           NULL);
SQL
cat > read.mrv <<'MRV'
package main

import "fmt"
import "db"

func main() {
    conn, _ := db.Open("sqlite3", "shell.db")
    rows, err := db.Query(conn, "SELECT * FROM events ORDER BY id")
    fmt.Println(err)
    for r in rows {
        fmt.Println(r)
    }
    fmt.Println(db.Count(conn, "events", {"done": true}))
}
MRV
for engine in "${engines[@]}"; do
  rm -f script.db
  "$bin" $(engine_flags "$engine") write.mrv
  check "$engine: shell reads script rows" \
    "1|Ann O'Neil|9.5|1
2|bob||0
3|cy|7.0|" \
    "$(sqlite3 script.db 'SELECT id, name, score, ok FROM people ORDER BY id')"
  check "$engine: shell sees the migration record" "1|first" \
    "$(sqlite3 script.db 'SELECT version, name FROM schema_migrations')"
  check "$engine: file is sound" "ok" "$(sqlite3 script.db 'PRAGMA integrity_check')"

  check "$engine: script reads shell rows" \
    "None
{id: 1, title: launch, at: 2024-03-01 12:30:00 +0000 UTC, day: 2024-03-02 00:00:00 +0000 UTC, done: true, weight: 2.5, raw: ABC, stamp: 2023-11-14 22:13:20 +0000 UTC}
{id: 2, title: draft, at: 2024-03-01 08:00:00 +0200 +0200, day: not a date, done: false, weight: None, raw: None, stamp: None}
(1, None)" \
    "$("$bin" $(engine_flags "$engine") read.mrv)"
done
finish
