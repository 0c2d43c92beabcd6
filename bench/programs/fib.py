import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def main():
    n, reps = 30, 10
    if SMALL:
        n, reps = 20, 3
    total = 0
    for _ in range(reps):
        total += fib(n)
    print(total)


main()
