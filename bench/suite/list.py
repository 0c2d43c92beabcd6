# list (Are-We-Fast-Yet): linked lists of element objects walked by a Takeuchi-like recursion.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


class Element:
    __slots__ = ("val", "next")

    def __init__(self, val, next):
        self.val = val
        self.next = next


def make_list(length):
    if length == 0:
        return None
    return Element(length, make_list(length - 1))


def list_length(e):
    n = 0
    while e is not None:
        n += 1
        e = e.next
    return n


def is_shorter_than(x, y):
    x_tail, y_tail = x, y
    while y_tail is not None:
        if x_tail is None:
            return True
        x_tail = x_tail.next
        y_tail = y_tail.next
    return False


def tail(x, y, z):
    if is_shorter_than(y, x):
        return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
    return z


def run_list():
    return list_length(tail(make_list(15), make_list(10), make_list(6)))


def main():
    reps = 10 if SMALL else 1000
    total = 0
    for _ in range(reps):
        total += run_list()
    print(total)


main()
