import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# A text of pseudo-random words from a vocabulary of 5,000, twelve to a line.
def make_text(words):
    vocab = [None] * 5000
    for i in range(5000):
        vocab[i] = "w" + str(i * 7919 % 100003)
    parts = []
    x = 42
    for i in range(words):
        x = x * 48271 % 2147483647
        parts.append(vocab[x % 5000])
        if i % 12 == 11:
            parts.append("\n")
        else:
            parts.append(" ")
    return "".join(parts)


def main():
    words = 1000000
    if SMALL:
        words = 20000
    text = make_text(words)
    counts = {}
    for w in text.split():
        counts[w] = counts.get(w, 0) + 1
    distinct = 0
    weight = 0
    top = 0
    for w, c in counts.items():
        distinct += 1
        weight += c * len(w)
        if c > top:
            top = c
    print(distinct)
    print(top)
    print(weight)


main()
