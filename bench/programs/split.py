import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# Comma-separated records, one per line: a name, two integers and a city.
def make_text(rows):
    cities = ["Oslo", "Lima", "Kyiv", "Perth", "Quito", "Accra"]
    parts = []
    for i in range(rows):
        parts.append("user" + str(i) + "," + str(i * 37 % 90) + "," + str(i * 7919 % 10007) +
                     "," + cities[i % 6] + "\n")
    return "".join(parts)


def main():
    rows = 200000
    if SMALL:
        rows = 10000
    text = make_text(rows)
    lines = text.split("\n")
    records = 0
    ages = 0
    scores = 0
    chars = 0
    for line in lines:
        if len(line) == 0:
            continue
        fields = line.split(",")
        records += 1
        ages += int(fields[1])
        scores += int(fields[2])
        chars += len(fields[0]) + len(fields[3])
    print(records)
    print(ages + scores + chars)


main()
