#!/usr/bin/env python3
"""Fails when a picture that the program's code, forms or style sheets name is not in
the images folder the build made.

    check_images.py <images dir> <stamp to write> <source file>...

Names are read where they stand whole ("images:close#4.png"); the few that the code
puts together from parts are listed below with every value they can take.
"""
import os
import re
import sys

NAME = re.compile(r"images:([A-Za-z0-9_#@.\-]+\.(?:png|ico|jpg|svg))")

COMPOSED = (
    ["network_t%d.png" % n for n in range(4)]
    + ["network_l%d.png" % n for n in range(4)]
    + ["scene_%s_%s.png" % (kind, state) for kind in ("camera", "window", "image")
       for state in ("normal", "hover")]
)


def main():
    images, stamp, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    wanted = {}
    for path in sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                for name in NAME.findall(line):
                    wanted.setdefault(name, "%s:%d" % (path, n))
    for name in COMPOSED:
        wanted.setdefault(name, "check_images.py (composed)")
    missing = sorted((where, name) for name, where in wanted.items()
                     if not os.path.isfile(os.path.join(images, name)))
    for where, name in missing:
        print("%s: picture images:%s is not made by the build" % (where, name), file=sys.stderr)
    if missing:
        return 1
    with open(stamp, "w") as f:
        f.write("%d pictures\n" % len(wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
