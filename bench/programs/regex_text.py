import os
import re

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def main():
    target = 10000000
    if SMALL:
        target = 200000
    words = ["alpha", "beta", "gamma", "delta", "epsilon"]
    parts = []
    size = 0
    i = 0
    while size < target:
        num = str(i * 7919 % 100000)
        line = words[i % 5] + str(i) + "@mail" + num + ".example.com paid " + num + "-" + str(i) + " units; "
        parts.append(line)
        size += len(line)
        i += 1
    text = "".join(parts)
    emails = re.findall(r"[a-z]+[0-9]+@[a-z0-9]+\.example\.(?:com|org)", text)
    swapped = re.sub(r"([0-9]+)-([0-9]+)", r"\2:\1", text)
    pieces = re.split(r";\s*", text)
    print(len(emails))
    print(len(emails) + len(swapped) + len(pieces))


main()
