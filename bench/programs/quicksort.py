import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# Sorts xs[lo..hi] in place (Hoare partition around the middle element).
def quicksort(xs, lo, hi):
    while lo < hi:
        pivot = xs[(lo + hi) // 2]
        i = lo
        j = hi
        while i <= j:
            while xs[i] < pivot:
                i += 1
            while xs[j] > pivot:
                j -= 1
            if i <= j:
                xs[i], xs[j] = xs[j], xs[i]
                i += 1
                j -= 1
        # Recurse into the smaller side, loop over the larger one.
        if j - lo < hi - i:
            quicksort(xs, lo, j)
            lo = i
        else:
            quicksort(xs, i, hi)
            hi = j


def main():
    n = 1000000
    if SMALL:
        n = 20000
    xs = [0] * n
    x = 7
    for i in range(n):
        x = x * 48271 % 2147483647
        xs[i] = x
    quicksort(xs, 0, n - 1)
    check = 0
    for i in range(n):
        if i > 0 and xs[i - 1] > xs[i]:
            check = -1
            break
        check = (check + xs[i] % 1000 * (i % 1000)) % 1000000007
    print(xs[0])
    print(xs[n - 1])
    print(check)


main()
