import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def main():
    n = 5000000
    if SMALL:
        n = 100000
    flags = [None] * n
    for i in range(n):
        flags[i] = True
    flags[0] = False
    flags[1] = False
    i = 2
    while i * i < n:
        if flags[i]:
            for j in range(i * i, n, i):
                flags[j] = False
        i += 1
    count = 0
    total = 0
    for k in range(n):
        if flags[k]:
            count += 1
            total += k
    print(count)
    print(total)


main()
