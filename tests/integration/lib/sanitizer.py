"""Reports a sanitizer build writes on a program's standard error (it may go on running after
one, or end by a signal before its exit status could tell)."""

MARKS = ("ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:")


def first_report(log):
    """The first sanitizer report in the text, with a little of what came before, or None."""
    for mark in MARKS:
        if mark in log:
            start = max(0, log.index(mark) - 200)
            return log[start:start + 8000]
    return None
