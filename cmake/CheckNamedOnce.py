#!/usr/bin/env python3
"""CheckNamedOnce.py <tree> <version> <channel>

Fails when the program's own sources (not tests, benchmarks or fuzzers) spell out a
meaning that has one name: the release and the distribution channel come from the
generated quillon/BuildInfo.h, the stream modes from config/StreamMode.h, the core's
notices from core/AvErrorEvent.h. Lists every line that spells one out as a bare value.
"""
import os
import re
import sys

SKIP_TOP = {"tests", "bench", "fuzz", ".git"}
SUFFIXES = (".h", ".cpp", ".c", ".in")


def sources(tree):
    for root, dirs, files in os.walk(tree):
        rel = os.path.relpath(root, tree)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in SKIP_TOP]
        # a build folder inside the tree holds generated and copied files
        dirs[:] = [d for d in dirs if not os.path.exists(os.path.join(root, d, "CMakeCache.txt"))]
        for name in files:
            if name.endswith(SUFFIXES) and name != "BuildInfo.h.in":
                yield os.path.join(root, name)


def main():
    tree, version, channel = sys.argv[1:4]
    patterns = [
        ("the release", re.compile(re.escape(version))),
        ("the channel", re.compile(re.escape(channel))),
        ("a stream mode as a number",
         re.compile(r"(streamMode\(\)|StreamMode\(\)|streamMode|thirdMode)\s*(==|!=)\s*[0-9]"
                    r"|App/(thirdPartyS|s)treamMode\"\),\s*[0-9]")),
        ("a notice as numbers", re.compile(r"(postError|AvErrorEvent)\(\s*[0-9]+\s*,|\.(level|code)\s*(==|!=)\s*[0-9]")),
    ]
    faults = []
    for path in sorted(sources(tree)):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for what, pattern in patterns:
                    if pattern.search(line):
                        faults.append(f"{os.path.relpath(path, tree)}:{number}: {what}: {line.strip()}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} line(s) spell out a named value")
        return 1
    print("every named value is spelled out once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
