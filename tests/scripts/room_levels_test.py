#!/usr/bin/env python3
"""cmake/CheckRoomLevels.cmake with the tree's own levels, on small trees of its own:
the utility library stays below the OS stand-ins and the product's libraries, those
below the core; an include that runs up a level fails the check, one that runs down or
stays on its level passes, and a folder inside a room (platform/os/power) counts as
that room.

    room_levels_test.py <cmake program> <dir>=<level>|... (quillon_room_levels)
"""
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(TOP, "cmake", "CheckRoomLevels.cmake")
# (file, the header it includes, whether the check passes)
CASES = [
    ("platform/os/power/PowerInhibitor.cpp", "platform/utility/Util.h", True),
    ("platform/os/power/PowerInhibitor.cpp", "platform/os/osinfo/OsInfo.h", True),
    ("platform/graphics/RenderThread.cpp", "platform/os/frameless/WindowHelpers.h", True),
    ("core/push_encode.cpp", "platform/os/power/PowerInhibitor.h", True),
    ("platform/utility/Util.cpp", "platform/os/registry/WinRegKey.h", False),
    ("platform/os/singleapp/QtLocalPeer.h", "core/video_output.h", False),
    ("platform/utility/LogWrapper.h", "platform/graphics/RenderThread.h", False),
]


def run(cmake, rooms, path, header):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, os.path.dirname(path)))
        with open(os.path.join(tree, path), "w") as f:
            f.write('#include "%s"\n' % header)
        done = subprocess.run([cmake, "-DSOURCE_DIR=" + tree, "-DROOMS=" + rooms, "-P", CHECK],
                              capture_output=True, text=True)
        return done.returncode == 0, done.stderr.strip()


def main():
    cmake, rooms = sys.argv[1], sys.argv[2]
    failures = 0
    for path, header, passes in CASES:
        ok, said = run(cmake, rooms, path, header)
        good = ok == passes
        print("%s: %s includes %s: %s" % ("ok" if good else "FAILED", path, header,
                                          "passes" if ok else "fails"), flush=True)
        if not good:
            print(said)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
