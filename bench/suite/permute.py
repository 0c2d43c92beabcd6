# permute (Are-We-Fast-Yet): every permutation of a six-element array, made by recursive swaps.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


class Permute:
    def __init__(self):
        self.count = 0
        self.v = [0] * 6

    def swap(self, i, j):
        tmp = self.v[i]
        self.v[i] = self.v[j]
        self.v[j] = tmp

    def permute(self, n):
        self.count += 1
        if n != 0:
            n1 = n - 1
            self.permute(n1)
            for i in range(n1, -1, -1):
                self.swap(n1, i)
                self.permute(n1)
                self.swap(n1, i)


def permute():
    p = Permute()
    p.permute(6)
    return p.count


def main():
    reps = 10 if SMALL else 700
    total = 0
    for _ in range(reps):
        total += permute()
    print(total)


main()
