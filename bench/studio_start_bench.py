#!/usr/bin/env python3
"""How soon the studio shows itself: launch -> first mapped window -> main window
mapped -> main window usable (built, its GUI thread back in the event loop, where the
single-instance peer answers a message), two sides in interleaved rounds on one
private Xvfb display, with PulseAudio and the stand-in.

    bench/studio_start_bench.py <before build> <after build> [rounds]
        the program itself, ZyOrvenna of each build
    bench/studio_start_bench.py --script <before git revision> <build> [rounds]
        the README's command: scripts/studio (with its scripts/setup-deps) as the
        revision has it against the tree's, both on the same build
    bench/studio_start_bench.py --profile <build> [perf data file]
        where the time goes: one start with a stored sign-in under perf (the whole
        process tree), its start-up log as a time line, then the shares by process
        and library and the hottest symbols

Program cases: a stored sign-in (a streamer's next start), the login page (its
stand-in signs in at once) and a fresh profile (no data, browser profile or cache: a
new streamer's first start). scripts/studio runs with a stored sign-in. One warm-up
start per side is not counted. Prints each round, the medians and the after/before
ratios, and the CPU of the whole process tree (browser processes, and for the script
its peers and tools too) from launch to the quit.
"""
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


class Side:
    def __init__(self, argv, env, program, studio_env):
        self.argv = argv              # what is launched
        self.env = env                # its environment
        self.program = program        # ZyOrvenna, for the "/ForceQuit" at the end
        self.studio_env = studio_env  # the studio's own folders (the profile, its socket)


def make_profile(env, home, after_build):
    side = dict(env)
    side.update({"XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
                 "XDG_CACHE_HOME": home + "/cache", "XDG_RUNTIME_DIR": home + "/runtime"})
    for d in ("data", "config", "cache", "runtime"):
        os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
    template = open(os.path.join(TOP, "tests/peers/studio-devconfig.ini")).read()
    with open(side["XDG_CONFIG_HOME"] + "/ZyOrvennaDevConfig.ini", "w") as f:
        f.write(template.replace("@STANDIN@", env["QUILLON_STANDIN_URL"]))
    probe = os.path.join(after_build, "bin/signinprobe")
    subprocess.run([probe, "--login", "streamer@example.com"], env=dict(side, SIGNINPROBE_TOKEN="bench-token"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
    account = side["XDG_DATA_HOME"] + "/ZyOrvenna/Configs/UserInfo.json"
    shutil.copyfile(account, account + ".bench")
    return side


def program_sides(env, before, after):
    sides = {}
    for name, build in (("before", before), ("after", after)):
        side = make_profile(env, os.path.join(env["QUILLON_TEST_TMP"], name), after)
        program = os.path.join(build, "bin/ZyOrvenna")
        sides[name] = Side([program], side, program, side)
    return sides


def script_sides(env, revision, build):
    # The revision's two scripts beside the tree's, so that they find the same tree.
    sides = {}
    tag = re.sub(r"[^A-Za-z0-9]", "_", revision)
    for name in ("before", "after"):
        home = os.path.join(env["QUILLON_TEST_TMP"], name)
        studio_env = make_profile(env, home, build)
        studio_env["XDG_RUNTIME_DIR"] = env["XDG_RUNTIME_DIR"]  # the script keeps the caller's
        script = os.path.join(TOP, "scripts/studio")
        if name == "before":
            script = os.path.join(TOP, "scripts/.studio-" + tag)
            deps = os.path.join(TOP, "scripts/.setup-deps-" + tag)
            for path, source in ((script, "scripts/studio"), (deps, "scripts/setup-deps")):
                text = subprocess.run(["git", "-C", TOP, "show", "%s:%s" % (revision, source)], check=True,
                                      capture_output=True, text=True).stdout
                with open(path, "w") as f:
                    f.write(text.replace("scripts/setup-deps", "scripts/.setup-deps-" + tag))
                os.chmod(path, 0o755)
        run_env = dict(env, QUILLON_STUDIO_HOME=home, QUILLON_BUILD_DIR=build)
        sides[name] = Side([script], run_env, os.path.join(build, "bin/ZyOrvenna"), studio_env)
    return sides


def inside(mode, a, b, rounds):
    env = dict(os.environ)
    if mode == "script":
        sides = script_sides(env, a, b)
    else:
        sides = program_sides(env, a, a if mode == "profile" else b)

    # Every window the server maps, as it maps it (no window manager: top levels are
    # children of the root).
    maps = []
    xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)

    def watch():
        # "MapNotify event, serial ..." then "    event 0x..., window 0x..., ..."
        pattern = re.compile(r"\bwindow (0x[0-9a-f]+)")
        mapped_at = None
        for line in xev.stdout:
            if line.startswith("MapNotify event"):
                mapped_at = time.monotonic()
                continue
            m = pattern.search(line) if mapped_at is not None else None
            if m:
                maps.append((mapped_at, m.group(1)))
            mapped_at = None

    threading.Thread(target=watch, daemon=True).start()
    time.sleep(0.5)

    def describe(window):
        # The login dialog has the main window's title: the main window is the wide one.
        out = subprocess.run(["xprop", "-id", window, "WM_NAME"], env=env, capture_output=True, text=True).stdout
        name = out.split("=", 1)[-1].strip().strip('"') if "=" in out else ""
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
        width = re.search(r"Width: (\d+)", info)
        return name, int(width.group(1)) if width else 0

    def answers(studio_env):
        # The running studio's single-instance peer answers "ack" from its GUI
        # thread's event loop: the thread is back there and takes input.
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(studio_env["XDG_RUNTIME_DIR"] + "/ZyOrvenna")
                s.sendall(struct.pack(">I", len(b"/Secondary")) + b"/Secondary")
                return s.recv(3) == b"ack"
        except OSError:
            return False

    def one(name, case):
        side = sides[name]
        data = side.studio_env["XDG_DATA_HOME"]
        account = data + "/ZyOrvenna/Configs/UserInfo.json"
        if case == "fresh":
            for folder in (data + "/ZyOrvenna", side.studio_env["XDG_CACHE_HOME"]):
                shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(side.studio_env["XDG_CACHE_HOME"], mode=0o700, exist_ok=True)
        elif case == "login":
            if os.path.exists(account):
                os.remove(account)
        else:
            shutil.copyfile(account + ".bench", account)
        del maps[:]
        seen = {}
        t0 = time.monotonic()
        proc = subprocess.Popen(side.argv, env=side.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main = usable = None
        while time.monotonic() - t0 < 60 and usable is None:
            if main is None:
                for t, window in list(maps):
                    if window not in seen:
                        seen[window] = describe(window)
                    title, width = seen[window]
                    if title == "Quillon" and width >= 1000:
                        main = t - t0
                        break
            elif answers(side.studio_env):
                usable = time.monotonic() - t0
            time.sleep(0.005)
        first = maps[0][0] - t0 if maps else None
        if os.environ.get("BENCH_VERBOSE"):
            for t, window in list(maps):
                print("  map %.3f %s %r" % (t - t0, window, seen.get(window)))
        subprocess.run([side.program, "/ForceQuit"], env=side.studio_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        _, _, usage = os.wait4(proc.pid, 0)
        return first, main, usable, usage.ru_utime + usage.ru_stime

    if mode == "profile":
        one("after", "stored")  # warm-up
        side = sides["after"]
        side.argv = ["perf", "record", "-q", "-F", "2000", "-g", "-o", b, "--"] + side.argv
        res = one("after", "stored")
        xev.terminate()
        print("start: first=%.3fs main=%.3fs usable=%.3fs cpu=%.2fs (under perf)" % res)
        timeline(side.studio_env["XDG_DATA_HOME"] + "/ZyOrvenna/Logs/App")
        for sort, limit in (("comm,dso", "1"), ("dso,sym", "0.6")):
            print("== perf: %s" % sort, flush=True)
            subprocess.run("perf report -q -i %s --no-children -g none --sort %s --percent-limit %s --stdio"
                           " 2>/dev/null | head -40" % (b, sort, limit), shell=True)
        return
    cases = ["stored", "login", "fresh"] if mode == "program" else ["stored"]
    for name in ("before", "after"):
        one(name, "stored")  # warm-up: the page cache and the browser profile, for both alike
    for case in cases:
        print("== %s %s" % (mode, case), flush=True)
        results = {"before": [], "after": []}
        for r in range(rounds):
            for name in ("before", "after") if r % 2 == 0 else ("after", "before"):
                res = one(name, case)
                results[name].append(res)
                print("round %d %-6s first=%s main=%s usable=%s cpu=%.2fs" % (
                    r + 1, name, *("%.3fs" % v if v is not None else "none" for v in res[:3]), res[3]),
                    flush=True)
        report(results, "%s:%s" % (mode, case))
    xev.terminate()
    if mode == "script":
        for side in sides.values():
            if os.path.basename(side.argv[0]).startswith(".studio-"):
                os.remove(side.argv[0])
                os.remove(side.argv[0].replace(".studio-", ".setup-deps-"))


def timeline(log_folder):
    # The last start's application log, in milliseconds since its first line, up to
    # the main window.
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(log_folder) for f in names)
    texts = [open(f, errors="replace").read() for f in files]
    texts = [t for t in texts if "[Application] main window shown" in t]
    if not texts:
        return
    stamp = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:(\d\d\.\d+)) \[.\] \[\d+\] (.*)$")
    lines = [stamp.match(l) for l in texts[-1].splitlines()]
    lines = [m for m in lines if m]
    # Several starts may share a file: the last one that opened the main window,
    # from its first line (the developer settings) on.
    end = max(i for i, m in enumerate(lines) if "[Application] main window shown" in m.group(3))
    begin = max(i for i, m in enumerate(lines[:end]) if m.group(3).startswith("DevConfig:"))
    print("== start-up log (ms since its first line)")
    start = None
    for m in lines[begin:end + 1]:
        minute, seconds = m.group(1)[:16], float(m.group(2))
        at = int(minute[-2:]) * 60 + seconds
        start = at if start is None else start
        print("%7.1f  %s" % ((at - start) * 1000, m.group(3)[:110]))
        if "[Application] main window shown" in m.group(3):
            break


def report(results, case):
    def med(name, i):
        values = [x[i] for x in results[name] if x[i] is not None]
        return statistics.median(values) if values else float("nan")

    for i, what in enumerate(("first_window", "main_window_mapped", "main_window_usable", "cpu_tree")):
        b, a = med("before", i), med("after", i)
        print("studio_start %-15s %-20s before=%.3fs after=%.3fs after/before=%.2f" % (
            case, what, b, a, a / b if b else float("nan")))


def main():
    args = sys.argv[1:]
    if args[:1] == ["--inside"]:
        inside(args[1], args[2], args[3], int(args[4]))
        return 0
    mode = "program"
    if args[:1] == ["--script"]:
        mode = "script"
        args = args[1:]
    elif args[:1] == ["--profile"]:
        mode = "profile"
        args = [args[1], args[2] if len(args) > 2 else "/tmp/studio_start.perf"]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    a = args[0] if mode == "script" else os.path.abspath(args[0])
    b = os.path.abspath(args[1])
    rounds = int(args[2]) if len(args) > 2 else 5
    return subprocess.call([sys.executable, os.path.join(TOP, "tests/peers/with_peers.py"),
                            "--peers", "xvfb,pulse,standin", "--",
                            sys.executable, os.path.abspath(__file__), "--inside", mode, a, b, str(rounds)])


if __name__ == "__main__":
    sys.exit(main())
