#!/usr/bin/python3
"""Sorts the failed tests of a ctest run by cause, from its LastTest.log (and the list of
failures beside it): one line per failed test, "tracer NAME" when the output holds the sanitizer
tracer's crash signature and no failed assertion, "other NAME" for every other failure."""
import os
import re
import sys

SIGNATURE = "Tracer caught signal"


def blocks(text):
    """Yields (name, output, verdict) for each test recorded in the log."""
    pattern = re.compile(r"^\d+/\d+ Testing: (.+)$", re.M)
    starts = list(pattern.finditer(text))
    for i, m in enumerate(starts):
        end = starts[i + 1].start() if i + 1 < len(starts) else len(text)
        body = text[m.end():end]
        out_start = body.find("Output:\n")
        out_end = body.find("<end of output>")
        output = body[out_start:out_end] if out_start >= 0 and out_end >= 0 else body
        verdict = re.search(r"^Test (Passed|Failed|Not Run)\.?", body, re.M)
        if not verdict and re.search(r"^Skip regular expression found", body, re.M):
            yield m.group(1).strip(), output, "Skipped"  # a pass for ctest, which lists it apart
            continue
        yield m.group(1).strip(), output, verdict.group(1) if verdict else "Unknown"


def main():
    log_path = sys.argv[1]
    with open(log_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    failed_list = os.path.join(os.path.dirname(log_path), "LastTestsFailed.log")
    failed = set()
    if os.path.exists(failed_list):
        with open(failed_list, encoding="utf-8", errors="replace") as f:
            failed = {line.split(":", 1)[1].strip() for line in f if ":" in line}
    seen = set()
    for name, output, verdict in blocks(text):
        if verdict in ("Passed", "Skipped") and name not in failed:
            continue
        seen.add(name)
        tracer_only = SIGNATURE in output and "[  FAILED  ]" not in output
        print(("tracer " if tracer_only else "other ") + name)
    for name in sorted(failed - seen):
        print("other " + name)


if __name__ == "__main__":
    main()
