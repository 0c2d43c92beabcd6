import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def make_counter():
    count = 0

    def counter():
        nonlocal count
        count += 1
        return count

    return counter


def make_adder(k):
    def add(x):
        return x + k

    return add


def map_array(xs, f):
    n = len(xs)
    out = [None] * n
    for i in range(n):
        out[i] = f(xs[i])
    return out


def filter_array(xs, keep):
    n = len(xs)
    out = [None] * n
    k = 0
    for i in range(n):
        v = xs[i]
        if keep(v):
            out[k] = v
            k += 1
    return out[:k]


def main():
    calls, size = 1000000, 1000000
    if SMALL:
        calls, size = 20000, 20000
    counter = make_counter()
    total = 0
    for i in range(calls):
        add = make_adder(i % 7)
        total += add(counter())
    xs = list(range(size))
    doubled = map_array(xs, lambda x: x * 2)
    shifted = map_array(doubled, make_adder(3))
    picked = filter_array(shifted, lambda x: x % 3 == 0)
    total_picked = 0
    for v in picked:
        total_picked += v
    print(total)
    print(len(picked))
    print(total + total_picked)


main()
