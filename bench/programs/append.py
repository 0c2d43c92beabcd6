import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# Arrays grown one element at a time, then read back.
def grow(n, seed):
    xs = []
    x = seed
    for i in range(n):
        x = (x * 75 + 74) % 65537
        xs.append(x % 1000)
    return xs


def main():
    n = 2000000
    if SMALL:
        n = 20000
    total = 0
    for round_ in range(4):
        xs = grow(n // 4, round_)
        for i in range(len(xs)):
            total += xs[i]
    print(total)


main()
