import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def main():
    n = 50000000
    if SMALL:
        n = 200000
    x = 0
    acc = 0
    for i in range(n):
        x = (x * 31 + i) % 1000003
        if x % 2 == 0:
            acc += x
        else:
            acc -= i & 255
    print(acc)


main()
