import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


# The builder is the usual Python one: a list of pieces joined once.
def main():
    target = 10000000
    if SMALL:
        target = 200000
    words = ["alpha", "beta", "gamma", "delta", "epsilon"]
    parts = []
    size = 0
    lines = 0
    while size < target:
        word = words[lines % 5]
        num = str(lines * 37)
        line = word + "=" + num + ";"
        parts.append(line)
        size += len(line)
        if lines % 10 == 9:
            parts.append("\n")
            size += 1
        lines += 1
    text = "".join(parts)
    digits = text.count("7")
    print(lines)
    print(len(text) + digits)


main()
