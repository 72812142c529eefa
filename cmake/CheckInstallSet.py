#!/usr/bin/env python3
"""Checks that building one target builds every file `cmake --install` takes from
the build tree, so that installing right after that build (scripts/studio builds
the program only) does not stop half-way on a file that was never made.

    CheckInstallSet.py <build dir> <target>

Reads the install scripts CMake wrote (cmake_install.cmake) and asks ninja for the
target's inputs; a file the install takes from the build tree that the build makes
must be among them (a folder: something in it must be). Prints what is missing.
"""
import os
import re
import subprocess
import sys


def installed_build_files(build):
    # file(INSTALL DESTINATION ... FILES "<path>" "<path>" ...), over one or more lines
    found = set()
    for root, _, files in os.walk(build):
        if "cmake_install.cmake" not in files:
            continue
        with open(os.path.join(root, "cmake_install.cmake")) as f:
            text = f.read()
        for call in re.finditer(r"file\(INSTALL\b(.*?)\)\n", text, re.S):
            files_part = call.group(1).split(" FILES ", 1)
            if len(files_part) < 2:
                continue
            for path in re.findall(r'"([^"$]+)"', files_part[1]):
                if path.startswith(build + "/"):
                    found.add(os.path.relpath(path.rstrip("/"), build))
    return found


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t"] + list(args), stdout=subprocess.PIPE,
                          universal_newlines=True, check=True).stdout.split("\n")


def query_inputs(build, node):
    """The direct inputs of one node, from `ninja -t query`."""
    inputs, section = [], ""
    for line in ninja(build, "query", node):
        if line.startswith("  ") and not line.startswith("    "):
            section = line.split(":")[0].strip()
        elif section == "input" and line.strip():
            inputs.append(line.strip().lstrip("|").strip())
    return inputs


def main():
    build = os.path.realpath(sys.argv[1])
    target = sys.argv[2]
    rules = dict(line.rsplit(": ", 1) for line in ninja(build, "targets", "all") if ": " in line)
    # `-t inputs` does not look through phony targets (custom targets, a target's own
    # name): their inputs are followed here.
    made, todo = set(), [target]
    while todo:
        node = todo.pop()
        for path in filter(None, ninja(build, "inputs", node)) if node != target else []:
            if path not in made:
                made.add(path)
                if rules.get(path) == "phony":
                    todo.append(path)
        for path in query_inputs(build, node) if rules.get(node) == "phony" else []:
            if path not in made:
                made.add(path)
                todo.append(path)
    missing = []
    for path in sorted(installed_build_files(build)):
        products = {o for o in rules if o == path or o.startswith(path + "/")}
        if not products:
            continue  # written by the install itself, not by the build
        if not products & made:
            missing.append(path)
    for path in missing:
        print("installed but not built with %s: %s" % (target, path))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
