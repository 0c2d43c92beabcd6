# spectral-norm (benchmarks game): power method on the infinite matrix A(i,j) = 1/((i+j)(i+j+1)/2+i+1).
import math
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def A(i, j):
    ij = i + j
    return 1.0 / (ij * (ij + 1) // 2 + i + 1)


def multiply_av(n, v, av):
    for i in range(n):
        total = 0.0
        for j in range(n):
            total += A(i, j) * v[j]
        av[i] = total


def multiply_atv(n, v, atv):
    for i in range(n):
        total = 0.0
        for j in range(n):
            total += A(j, i) * v[j]
        atv[i] = total


def multiply_atav(n, v, atav, tmp):
    multiply_av(n, v, tmp)
    multiply_atv(n, tmp, atav)


def main():
    n = 40 if SMALL else 800
    u = [1.0] * n
    v = [0.0] * n
    tmp = [0.0] * n
    for _ in range(10):
        multiply_atav(n, u, v, tmp)
        multiply_atav(n, v, u, tmp)
    vbv = vv = 0.0
    for i in range(n):
        vbv += u[i] * v[i]
        vv += v[i] * v[i]
    print("%.9f" % math.sqrt(vbv / vv))


main()
