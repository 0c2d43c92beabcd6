import json
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def main():
    n = 55000
    if SMALL:
        n = 2000
    records = [None] * n
    for i in range(n):
        records[i] = {"id": i, "name": "user" + str(i), "tags": ["alpha", "beta \"quoted\"\ttab", "line\nbreak"],
                      "score": i + 0.25, "active": i % 2 == 0, "pos": {"x": i * 3, "y": [i, -i, i * 1000003]},
                      "note": None}
    doc = {"version": 1, "records": records}
    # Compact, keys in order: the same text the Morvith program writes.
    text = json.dumps(doc, separators=(",", ":"), sort_keys=True)
    back = json.loads(text)
    text2 = json.dumps(back, separators=(",", ":"), sort_keys=True)
    print(len(text))
    print(len(text) + len(text2) + len(back["records"]))


main()
