import os
import sqlite3

n = 2000 if os.environ.get("MORVITH_BENCH_SIZE") == "small" else 100000
conn = sqlite3.connect("bench_rows.db")
conn.row_factory = sqlite3.Row
conn.execute("DROP TABLE IF EXISTS items")
conn.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL)")
cur = conn.cursor()
cur.execute("BEGIN")
for i in range(n):
    cur.execute("INSERT INTO items (name, qty, price) VALUES (?, ?, ?)", ("item", i % 97, i * 0.5))
conn.commit()
rows = conn.execute("SELECT id, name, qty, price FROM items").fetchall()
total = 0
for r in rows:
    total += r["id"] + r["qty"]
conn.close()
print(len(rows))
print(total)
