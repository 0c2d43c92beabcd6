# storage (Are-We-Fast-Yet): a tree of arrays four wide and seven deep whose leaves are arrays
# of pseudo-random length, built over and over (allocation and recursion).
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"

seed = 74755
count = 0


def next_random():
    global seed
    seed = (seed * 1309 + 13849) & 65535
    return seed


def build_tree_depth(depth):
    global count
    count += 1
    if depth == 1:
        return [0] * (next_random() % 10 + 1)
    arr = [0] * 4
    for i in range(4):
        arr[i] = build_tree_depth(depth - 1)
    return arr


def storage():
    global seed, count
    seed = 74755
    count = 0
    build_tree_depth(7)
    return count


def main():
    reps = 5 if SMALL else 250
    total = 0
    for _ in range(reps):
        total += storage()
    print(total)


main()
