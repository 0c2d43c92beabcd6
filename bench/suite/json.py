# json (after Are-We-Fast-Yet's): a JSON text read character by character by a recursive-descent
# parser into dicts (string keys), lists, strings, integers, booleans and None, then walked.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"

DIGITS = {"0": 0, "1": 1, "2": 2, "3": 3, "4": 4, "5": 5, "6": 6, "7": 7, "8": 8, "9": 9}


class Parser:
    def __init__(self, text):
        self.input = text
        self.index = -1
        self.current = ""
        self.length = len(text)
        self.read()

    def read(self):
        self.index += 1
        if self.index < self.length:
            self.current = self.input[self.index]
        else:
            self.current = ""

    def skip_white(self):
        c = self.current
        while c == " " or c == "\n" or c == "\t" or c == "\r":
            self.read()
            c = self.current

    def expect(self, c):
        if self.current != c:
            raise ValueError("expected " + c)
        self.read()

    def read_string(self):
        self.read()
        start = self.index
        while self.current != "\"":
            if self.current == "\\":
                self.read()
            self.read()
        s = self.input[start:self.index]
        self.read()
        return s

    def read_number(self):
        negative = False
        if self.current == "-":
            negative = True
            self.read()
        value = 0
        d = DIGITS.get(self.current)
        while d is not None:
            value = value * 10 + d
            self.read()
            d = DIGITS.get(self.current)
        return -value if negative else value

    def read_word(self, word, value):
        for _ in range(len(word)):
            self.read()
        return value

    def read_array(self):
        self.read()
        arr = []
        self.skip_white()
        if self.current == "]":
            self.read()
            return arr
        while True:
            arr.append(self.read_value())
            self.skip_white()
            if self.current != ",":
                break
            self.read()
        self.expect("]")
        return arr

    def read_object(self):
        self.read()
        obj = {}
        self.skip_white()
        if self.current == "}":
            self.read()
            return obj
        while True:
            self.skip_white()
            name = self.read_string()
            self.skip_white()
            self.expect(":")
            obj[name] = self.read_value()
            self.skip_white()
            if self.current != ",":
                break
            self.read()
        self.expect("}")
        return obj

    def read_value(self):
        self.skip_white()
        c = self.current
        if c == "{":
            return self.read_object()
        elif c == "[":
            return self.read_array()
        elif c == "\"":
            return self.read_string()
        elif c == "t":
            return self.read_word("true", True)
        elif c == "f":
            return self.read_word("false", False)
        elif c == "n":
            return self.read_word("null", None)
        return self.read_number()


# Visits every value: counts them and sums the integers and the lengths of keys and strings.
def walk(v, acc):
    acc[0] += 1
    if type(v) is int:
        acc[1] += v
    elif type(v) is str:
        acc[1] += len(v)
    elif type(v) is list:
        for x in v:
            walk(x, acc)
    elif type(v) is dict:
        for k, x in v.items():
            acc[1] += len(k)
            walk(x, acc)


def document(records):
    parts = ["["]
    for i in range(records):
        if i > 0:
            parts.append(",\n")
        active = "true" if i % 3 == 0 else "false"
        parts.append('{"id": %d, "name": "item%d", "active": %s, "score": -%d, "tags": ["red", "green", "t%d"], '
                     % (i, i * 7, active, i % 1000, i % 10))
        parts.append('"size": {"w": %d, "h": %d}, "note": null, "text": "say \\"hi\\""}'
                     % (i * 3 % 101, i * 5 % 103))
    parts.append("]")
    return "".join(parts)


def main():
    records, reps = (100, 2) if SMALL else (2000, 8)
    text = document(records)
    count = total = 0
    for _ in range(reps):
        value = Parser(text).read_value()
        acc = [0, 0]
        walk(value, acc)
        count += acc[0]
        total += acc[1]
    print(count)
    print(count * 1000003 + total)


main()
