import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def int_keys(n):
    m = {}
    for i in range(n):
        m[i * 7] = i
    found = 0
    total = 0
    for i in range(2 * n):
        if i * 7 in m:
            found += 1
            total += m[i * 7]
    for i in range(0, n, 2):
        del m[i * 7]
    return found + total + len(m)


def string_keys(n):
    keys = [None] * n
    for i in range(n):
        keys[i] = "key" + str(i)
    m = {}
    for i in range(n):
        m[keys[i]] = i
    total = 0
    for i in range(n):
        total += m[keys[i]]
    missing = 0
    for i in range(n):
        if keys[i] + "x" not in m:
            missing += 1
    for i in range(1, n, 2):
        del m[keys[i]]
    return total + missing + len(m)


def main():
    n = 1000000
    if SMALL:
        n = 20000
    a = int_keys(n)
    b = string_keys(n)
    print(a)
    print(b)
    print(a + b)


main()
