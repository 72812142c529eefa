#!/usr/bin/env python3
"""The test harness's own peers (tests/peers/with_peers.py) as a streamer's account
sees them: found without sbin on the PATH, the RTMP server a private nginx that
writes only into its own folder, and a stopped run (a signal, as to scripts/studio)
that leaves neither its peers nor its temporary folder behind.

    peers_test.py               the checks; each runs with_peers.py itself
    peers_test.py --inside-rtmp <private nginx folder>   run by with_peers.py beside its nginx
"""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WITH_PEERS = os.path.join(TOP, "tests", "peers", "with_peers.py")
# Debian's PATH for a normal user: no sbin
USER_PATH = "/usr/local/bin:/usr/bin:/bin"

failures = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAILED", what), flush=True)
    if not ok:
        failures.append(what)


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def listener_pid(port):
    out = subprocess.run(["ss", "-Hltnp", "sport = :%d" % port], stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    found = re.search(r"pid=(\d+)", out)
    return int(found.group(1)) if found else None


def inside_rtmp(private):
    """Beside the harness's nginx: a push arrives and is recorded, and the server is
    the private one, with every file it keeps open in its own folder."""
    url = os.environ["QUILLON_RTMP_URL"]
    record = os.environ["QUILLON_RTMP_RECORD_DIR"]
    push = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264",
                           "-f", "flv", url + "/peers"], timeout=60)
    check(push.returncode == 0, "ffmpeg pushes to " + url)
    flv = os.path.join(record, "peers.flv")
    check(wait_for(lambda: os.path.getsize(flv) > 0 if os.path.exists(flv) else False, 10),
          "the push is recorded in the peer's folder")
    pid = listener_pid(int(url.rsplit(":", 1)[1].split("/")[0]))
    check(pid is not None, "the RTMP port has a listener")
    if pid is None:
        return
    exe = os.readlink("/proc/%d/exe" % pid)
    check(exe == os.path.join(private, "usr/sbin/nginx"), "the server is the private nginx: " + exe)
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read()
    check(os.path.join(private, "usr/lib/nginx/modules/ngx_rtmp_module.so") in maps,
          "its RTMP module is the private one")
    check(not re.search(r"\s/usr/(lib|sbin)/nginx", maps), "nothing of the system's nginx is loaded")
    # the run's own folder, where the harness keeps its peers' files
    folder = os.path.dirname(os.path.dirname(record))
    opened = []
    for fd in glob.glob("/proc/%d/fd/*" % pid):
        try:
            opened.append(os.readlink(fd))
        except OSError:
            pass
    files = [p for p in opened if p.startswith("/") and not p.startswith("/dev/")]
    outside = [p for p in files if not p.startswith(folder + "/")]
    check(files and not outside, "every file it keeps open is in %s: %s" % (folder, outside or files))


def rtmp_server():
    # with sbin off the PATH, as for a streamer's own account
    env = dict(os.environ, PATH=USER_PATH)
    private = subprocess.run([os.path.join(TOP, "scripts", "private-nginx")], stdout=subprocess.PIPE,
                             universal_newlines=True, env=env).stdout.strip()
    check(bool(private), "scripts/private-nginx names its folder")
    code = subprocess.call([sys.executable, WITH_PEERS, "--peers=nginx", "--",
                            sys.executable, os.path.abspath(__file__), "--inside-rtmp", private], env=env)
    check(code == 0, "the checks beside the RTMP server pass")


def stopped_run(signum, wait_for_command):
    """A run as scripts/studio makes it, stopped by a signal: it ends, and its
    command, its peers and its temporary folder are gone."""
    tmp = tempfile.mkdtemp(prefix="peers-test-")
    home = os.path.join(tmp, "home")
    env = dict(os.environ, TMPDIR=tmp, PATH=USER_PATH)
    command = "echo $$ > \"$QUILLON_TEST_TMP/pid\"; exec sleep 600"
    run = subprocess.Popen([sys.executable, WITH_PEERS, "--keep-display", "--home", home,
                            "--peers=standin", "--", "bash", "-c", command], env=env,
                           stdout=subprocess.DEVNULL)
    pid_file = os.path.join(home, "scratch", "pid")
    name = "%s %s" % (signal.Signals(signum).name,
                      "while the command runs" if wait_for_command else "during the start-up")
    if wait_for_command:
        check(wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0, 60),
              name + ": the command started")
    else:
        wait_for(lambda: glob.glob(os.path.join(tmp, "quillon-test-*")), 60)
    port_files = glob.glob(os.path.join(tmp, "quillon-test-*", "standin", "port"))
    run.send_signal(signum)
    try:
        code = run.wait(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        code = None
    check(code is not None and code != 0, name + ": the run ends, not as a success (%s)" % code)
    check(not glob.glob(os.path.join(tmp, "quillon-test-*")), name + ": the temporary folder is gone")
    if os.path.exists(pid_file):
        with open(pid_file) as f:
            child = int(f.read())
        left = wait_for(lambda: not os.path.exists("/proc/%d" % child), 5)
        check(left, name + ": the command is gone")
        if not left:
            os.kill(child, signal.SIGKILL)
    for port_file in port_files:
        try:
            with open(port_file) as f:
                port = int(f.read())
        except (OSError, ValueError):
            continue
        check(listener_pid(port) is None, name + ": the stand-in server is gone")
    subprocess.call(["rm", "-rf", tmp])


def main():
    if sys.argv[1:2] == ["--inside-rtmp"]:
        inside_rtmp(sys.argv[2])
        return 1 if failures else 0
    rtmp_server()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        stopped_run(signum, wait_for_command=True)
    stopped_run(signal.SIGTERM, wait_for_command=False)
    if failures:
        print("%d checks failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
