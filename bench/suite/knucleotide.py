# k-nucleotide (benchmarks game): a DNA sequence made by fasta's generator (the homo sapiens
# frequencies), then every k-mer of it counted in a dict keyed by the k-mer's text for k = 1, 2,
# 3, 4, 6, 12 and 18.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"

IM, IA, IC = 139968, 3877, 29573
last = 42


def random(max):
    global last
    last = (last * IA + IC) % IM
    return max * last / IM


def sequence(n):
    chars = ["A", "C", "G", "T"]
    probs = [0.3029549426680, 0.1979883004921, 0.1975473066391, 0.3015094502008]
    cumulative = []
    acc = 0.0
    for p in probs:
        acc += p
        cumulative.append(acc)
    parts = []
    for _ in range(n):
        r = random(1.0)
        c = chars[3]
        for j in range(3):
            if r < cumulative[j]:
                c = chars[j]
                break
        parts.append(c)
    return "".join(parts)


def count(seq, k):
    counts = {}
    for i in range(len(seq) - k + 1):
        key = seq[i:i + k]
        if key in counts:
            counts[key] = counts[key] + 1
        else:
            counts[key] = 1
    return counts


def main():
    n = 5000 if SMALL else 250000
    seq = sequence(n)
    checksum = 0
    ones = count(seq, 1)
    twos = count(seq, 2)
    letters = ["A", "C", "G", "T"]
    for a in letters:
        print(a + " " + str(ones[a]))
        checksum = (checksum * 31 + ones[a]) % 1000000007
        for b in letters:
            checksum = (checksum * 31 + twos.get(a + b, 0)) % 1000000007
    for w in ["GGT", "GGTA", "GGTATT", "GGTATTTTAATT", "GGTATTTTAATTTATAGT"]:
        counts = count(seq, len(w))
        c = counts.get(w, 0)
        distinct = len(counts)
        print("%d\t%s (%d distinct)" % (c, w, distinct))
        checksum = (checksum * 31 + c * 1000 + distinct) % 1000000007
    print(checksum)


main()
