import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# An n x n matrix of small integers as a list of row lists.
def matrix(n, seed):
    rows = [None] * n
    for i in range(n):
        row = [0] * n
        for j in range(n):
            row[j] = (i * seed + j * 7 + 3) % 17 - 8
        rows[i] = row
    return rows


def multiply(a, b, n):
    c = [None] * n
    for i in range(n):
        ai = a[i]
        ci = [0] * n
        for j in range(n):
            s = 0
            for k in range(n):
                s += ai[k] * b[k][j]
            ci[j] = s
        c[i] = ci
    return c


def main():
    n = 250
    if SMALL:
        n = 30
    a = matrix(n, 5)
    b = matrix(n, 11)
    c = multiply(a, b, n)
    check = 0
    for i in range(n):
        row = c[i]
        for j in range(n):
            check = (check * 31 + row[j] + 100000) % 1000000007
    print(c[n - 1][n - 1])
    print(check)


main()
