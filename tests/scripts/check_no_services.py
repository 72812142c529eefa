#!/usr/bin/env python3
"""Checks that nothing scripts/setup-deps installs brings a service of the system
along: no package it chooses, nor any package those depend on, ships a daemon that
the system starts (a systemd system unit that keeps running or listens, an init
script that starts a daemon; a static unit that only a request starts does not
count). Essential packages, and those of priority required,
important or standard (systemd, the system's D-Bus), are on every Debian desktop
already: the scripts add nothing by naming them, and their own dependencies are
not followed.

    check_no_services.py <scripts/setup-deps> [set]

Reads the packages as dpkg has them installed (scripts/test installs the set first).
"""
import glob
import os
import re
import subprocess
import sys

UNIT = re.compile(r"^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer|path)$")
INIT = re.compile(r"^/etc/init\.d/[^/]+$")


def run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          universal_newlines=True).stdout


def installed_packages():
    """name -> (package, whether it is part of the base system, its dependencies) of the installed
    package of that name or that provides it"""
    found, provided = {}, {}
    fields = ("${Package}\t${Provides}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\t"
              "${Pre-Depends}, ${Depends}\n")
    for line in run(["dpkg-query", "-W", "-f", fields]).splitlines():
        name, provides, status, essential, priority, depends = line.split("\t")
        if not status.startswith("ii"):
            continue
        base = essential == "yes" or priority in ("required", "important", "standard")
        found[name] = (name, base, depends)
        for virtual in filter(None, (p.strip().split(" ")[0] for p in provides.split(","))):
            provided.setdefault(virtual, name)
    for virtual, name in provided.items():
        found.setdefault(virtual, found[name])
    return found


def closure(chosen, installed):
    """the chosen packages and every installed package they depend on"""
    seen, todo = set(), list(chosen)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        if installed[name][1]:
            continue  # part of the system, dependencies and all
        for choice in filter(None, (c.strip() for c in installed[name][2].split(","))):
            for alternative in choice.split("|"):
                dep = alternative.strip().split(" ")[0].split(":")[0]
                if dep in installed:
                    todo.append(installed[dep][0])
                    break
    return seen


def daemon_files():
    """package -> the files by which the system starts a daemon of that package"""
    candidates = []
    for pattern in ("/lib/systemd/system/*", "/usr/lib/systemd/system/*", "/etc/init.d/*"):
        candidates += [p for p in glob.glob(pattern) if UNIT.match(p) or INIT.match(p)]
    found = {}
    for line in run(["dpkg-query", "-S"] + candidates).splitlines():
        if line.startswith("diversion by ") or ": " not in line:
            continue
        packages, path = line.split(": ", 1)
        if os.path.realpath(path) == "/dev/null":
            continue  # masked: never started
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if UNIT.match(path):
            if path.endswith(".service") and re.search(r"^Type=oneshot", text, re.M):
                continue
            # A static unit (no [Install] to enable it: polkitd's, a D-Bus service) is
            # started only when a program asks for it, never by itself.
            if not re.search(r"^(WantedBy|RequiredBy|Also)=", text, re.M):
                continue
        elif "start-stop-daemon" not in text:
            continue  # a task at boot that leaves nothing running
        for package in packages.split(", "):
            found.setdefault(package.split(":")[0], []).append(path)
    return found


def main():
    setup_deps, set_name = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "test")
    chosen = run([setup_deps, "--list", set_name]).split()
    if not chosen:
        print("%s --list %s printed nothing" % (setup_deps, set_name))
        return 1
    installed = installed_packages()
    missing = [p for p in chosen if p not in installed]
    if missing:
        print("not installed, so not checked (run scripts/setup-deps %s): %s" % (set_name, " ".join(missing)))
        return 1
    faults = 0
    daemons = daemon_files()
    for package in sorted(closure([installed[p][0] for p in chosen], installed)):
        if installed[package][1]:
            continue
        for path in daemons.get(package, []):
            print("%s brings a service of the system: %s" % (package, path))
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
