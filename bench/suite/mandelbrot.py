# mandelbrot (benchmarks game): the set's bitmap over [-1.5, 0.5] x [-1, 1], one bit per point,
# eight points to a byte; the bytes are summed into a checksum instead of written out.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


def main():
    size = 64 if SMALL else 1200
    iterations = 50
    total = bits = bit_count = 0
    for y in range(size):
        ci = 2.0 * y / size - 1.0
        for x in range(size):
            cr = 2.0 * x / size - 1.5
            zr = zi = tr = ti = 0.0
            i = 0
            while i < iterations and tr + ti <= 4.0:
                zi = 2.0 * zr * zi + ci
                zr = tr - ti + cr
                tr = zr * zr
                ti = zi * zi
                i += 1
            bits = bits * 2
            if tr + ti <= 4.0:
                bits = bits + 1
            bit_count += 1
            if bit_count == 8 or x == size - 1:
                while bit_count < 8:
                    bits = bits * 2
                    bit_count += 1
                total = (total * 31 + bits) % 1000000007
                bits = bit_count = 0
    print(total)


main()
