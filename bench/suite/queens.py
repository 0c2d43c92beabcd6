# queens (Are-We-Fast-Yet): the eight queens placed by backtracking over arrays of free rows
# and diagonals, many times over.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


class Queens:
    def __init__(self):
        self.free_rows = [True] * 8
        self.free_maxs = [True] * 16
        self.free_mins = [True] * 16
        self.queen_rows = [-1] * 8

    def get_row_column(self, r, c):
        return self.free_rows[r] and self.free_maxs[c + r] and self.free_mins[c - r + 7]

    def set_row_column(self, r, c, v):
        self.free_rows[r] = v
        self.free_maxs[c + r] = v
        self.free_mins[c - r + 7] = v

    def place_queen(self, c):
        for r in range(8):
            if self.get_row_column(r, c):
                self.queen_rows[r] = c
                self.set_row_column(r, c, False)
                if c == 7:
                    return True
                if self.place_queen(c + 1):
                    return True
                self.set_row_column(r, c, True)
        return False


def queens():
    q = Queens()
    if not q.place_queen(0):
        return -1
    total = 0
    for i in range(8):
        total = total * 8 + q.queen_rows[i]
    return total


def main():
    reps = 100 if SMALL else 10000
    total = 0
    for _ in range(reps):
        total = (total + queens()) % 1000000007
    print(total)


main()
