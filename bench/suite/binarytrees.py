# binary-trees (benchmarks game): allocate and walk many perfect binary trees.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


class Node:
    __slots__ = ("left", "right")

    def __init__(self, left, right):
        self.left = left
        self.right = right


def bottom_up(depth):
    if depth == 0:
        return Node(None, None)
    depth -= 1
    return Node(bottom_up(depth), bottom_up(depth))


def check(tree):
    if tree.left is None:
        return 1
    return 1 + check(tree.left) + check(tree.right)


def main():
    n = 8 if SMALL else 14
    min_depth = 4
    max_depth = n
    if min_depth + 2 > n:
        max_depth = min_depth + 2
    total = 0
    stretch = check(bottom_up(max_depth + 1))
    print("stretch tree of depth %d\t check: %d" % (max_depth + 1, stretch))
    total += stretch
    long_lived = bottom_up(max_depth)
    for depth in range(min_depth, max_depth + 1, 2):
        iterations = 1
        for _ in range(max_depth - depth + min_depth):
            iterations *= 2
        total_check = 0
        for _ in range(iterations):
            total_check += check(bottom_up(depth))
        print("%d\t trees of depth %d\t check: %d" % (iterations, depth, total_check))
        total += total_check
    lived = check(long_lived)
    print("long lived tree of depth %d\t check: %d" % (max_depth, lived))
    print(total + lived)


main()
