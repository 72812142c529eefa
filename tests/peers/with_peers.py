#!/usr/bin/env python3
"""Runs one test command beside the peers it needs, each on its own loopback port
and in its own temporary folders, so that `ctest -j` never sees two tests clash.

    with_peers.py [--peers xvfb,pulse,nginx,standin] -- command args...

Exported to the command:
  XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, HOME, TMPDIR
  QUILLON_TEST_TMP                 the test's own scratch folder
  $XDG_RUNTIME_DIR/bus             a session bus of the test's own, where a desktop's
                                   user bus is (DBUS_SESSION_BUS_ADDRESS is unset)
  DISPLAY                          (xvfb) else QT_QPA_PLATFORM=offscreen
  PULSE_SERVER, QUILLON_PULSE_SINK (pulse) a daemon with a null sink: pulseaudio, or a
                                   private PipeWire and its bridge where pulseaudio is missing
                                   or QUILLON_SOUND_SERVER=pipewire asks for it
  QUILLON_SOUND_SERVER, QUILLON_SOUND_SERVER_PID, QUILLON_SOUND_SERVER_STATE  (pulse)
                                   which one, and how to take it away and bring it back
                                   (tests/peers/sound_server.py)
  QUILLON_RTMP_URL, QUILLON_RTMP_RECORD_DIR   (nginx) rtmp://127.0.0.1:<port>/live, the
                                   user's own nginx (scripts/private-nginx)
  QUILLON_STANDIN_URL, QUILLON_STANDIN_LOG    (standin) http://127.0.0.1:<port>
  WAYLAND_DISPLAY ... (wayland)   a headless Wayland desktop with the ScreenCast portal
                                   and PipeWire (wayland_desktop.py says what it exports)
  QUILLON_ELSEWHERE_URL, QUILLON_ELSEWHERE_LOG (elsewhere) http://127.0.0.2:<port>, a
                                   second stand-in on another host that records what
                                   reaches it (where redirects must not carry identity)
"""
import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts")
# Debian puts some servers in sbin, which is not on a normal user's PATH.
SERVER_PATH = ["/usr/local/sbin", "/usr/sbin", "/sbin"]


def server(name):
    """The full path of a server program, wherever Debian puts it."""
    path = os.pathsep.join([os.environ.get("PATH", "")] + SERVER_PATH)
    found = shutil.which(name, path=path)
    if not found:
        raise RuntimeError("%s is not installed (scripts/setup-deps installs it)" % name)
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError("peer did not come up: " + what)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def _end_with_parent():
    # A runner killed outright (a ctest time-out, a kill by hand) takes its peers
    # along instead of leaving them running.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Peers:
    def __init__(self, base, env):
        self.base = base
        self.env = env
        self.procs = []
        self.on_stop = []

    def spawn(self, argv, log_name, **kw):
        log = open(os.path.join(self.base, log_name), "wb")
        kw.setdefault("env", self.env)
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=_end_with_parent, **kw)
        self.procs.append(proc)
        return proc

    def user_bus(self):
        # A bus where a desktop's user bus sits, found by libdbus without any variable:
        # with none, libdbus forks to look for one, and under a sanitizer that child can
        # hang on a lock another thread held at the fork, and the program waits on it.
        # No service folders: nothing installed on the machine is started for a test.
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        config = os.path.join(self.base, "user-bus.conf")
        with open(config, "w") as f:
            f.write("<busconfig><type>session</type><listen>unix:path=%s</listen>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n" % path)
        self.spawn([server("dbus-daemon"), "--config-file=" + config, "--nofork", "--nopidfile"], "bus.log")
        wait_for(lambda: os.path.exists(path), 20, "dbus-daemon")

    def xvfb(self):
        read_fd, write_fd = os.pipe()
        proc = self.spawn([server("Xvfb"), "-displayfd", str(write_fd), "-screen", "0",
                           os.environ.get("QUILLON_XVFB_SCREEN", "1920x1080x24"),
                           "-nolisten", "tcp", "-noreset", "+extension", "Composite",
                           "+extension", "DAMAGE", "+extension", "RANDR", "+extension", "XFIXES"],
                          "xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            data += chunk
        os.close(read_fd)
        if not data.strip():
            raise RuntimeError("Xvfb did not report a display (exit %s)" % proc.poll())
        self.env["DISPLAY"] = ":" + data.decode().strip()
        self.env.pop("QT_QPA_PLATFORM", None)

    def pulse(self):
        # pulseaudio, or where it is missing (a PipeWire desktop) or QUILLON_SOUND_SERVER
        # asks for it, a private PipeWire with its PulseAudio bridge (sound_server.py)
        kind = self.env.get("QUILLON_SOUND_SERVER") or (
            "pulseaudio" if shutil.which("pulseaudio") else "pipewire")
        folder = os.path.join(self.base, "pulse")
        os.makedirs(folder, mode=0o700)
        state = os.path.join(folder, "state")
        proc = self.spawn([sys.executable, os.path.join(HERE, "sound_server.py"),
                           "--folder", folder, "--kind", kind], "sound-server.log")

        def up():
            if proc.poll() is not None:
                raise RuntimeError("sound server (%s) ended" % kind)
            return os.path.exists(state)
        wait_for(up, 60, kind)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(folder, "native")
        self.env["QUILLON_PULSE_SINK"] = "quillon_null"
        self.env["QUILLON_SOUND_SERVER"] = kind
        if kind == "pipewire":
            self.env["PIPEWIRE_RUNTIME_DIR"] = folder
        # the test's own server, to take away and bring back (sound_server.py)
        self.env["QUILLON_SOUND_SERVER_PID"] = str(proc.pid)
        self.env["QUILLON_SOUND_SERVER_STATE"] = state

    def nginx(self):
        # nginx unpacked into a folder of the user's own (scripts/private-nginx), never
        # the system's: its package starts a web server of the system. Every file it
        # writes (logs, pid, lock, recordings) stays in the peer's folder.
        root = subprocess.run([os.path.join(SCRIPTS, "private-nginx")], stdout=subprocess.PIPE,
                              universal_newlines=True, check=False)
        if root.returncode != 0:
            raise RuntimeError("no nginx of the user's own (scripts/private-nginx failed)")
        root = root.stdout.strip()
        program = os.path.join(root, "usr/sbin/nginx")
        module = os.path.join(root, "usr/lib/nginx/modules/ngx_rtmp_module.so")
        folder = os.path.join(self.base, "nginx")
        record = os.path.join(folder, "record")
        os.makedirs(record)
        port = free_port()
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""load_module {module};
{user}daemon off;
master_process off;
worker_processes 1;
error_log {folder}/error.log info;
pid {folder}/nginx.pid;
lock_file {folder}/nginx.lock;
events {{ worker_connections 256; }}
rtmp {{
    access_log {folder}/access.log;
    server {{
        listen 127.0.0.1:{port};
        chunk_size 4096;
        application live {{
            live on;
            record all;
            record_path {record};
            record_unique off;
            # the event a test waits on before it reads a recording: written once
            # nginx closed the file (the publish ended or the link broke)
            exec_record_done /usr/bin/touch $path.done;
        }}
    }}
}}
""")
        self.spawn([program, "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", conf],
                   "nginx.log")
        wait_for(lambda: port_open(port), 20, "nginx rtmp")
        self.env["QUILLON_RTMP_URL"] = "rtmp://127.0.0.1:%d/live" % port
        self.env["QUILLON_RTMP_RECORD_DIR"] = record

    def _standin(self, name, host, prefix):
        folder = os.path.join(self.base, name)
        os.makedirs(folder)
        port_file = os.path.join(folder, "port")
        log = os.path.join(folder, "requests.jsonl")
        self.spawn([sys.executable, os.path.join(HERE, "standin.py"), "--host", host,
                    "--port-file", port_file, "--log", log], name + ".log")
        wait_for(lambda: os.path.exists(port_file), 20, name)
        with open(port_file) as f:
            port = int(f.read())
        self.env[prefix + "_URL"] = "http://%s:%d" % (host, port)
        self.env[prefix + "_LOG"] = log

    def standin(self):
        self._standin("standin", "127.0.0.1", "QUILLON_STANDIN")

    def elsewhere(self):
        # the whole of 127.0.0.0/8 is loopback: another host name for cookies and origins
        self._standin("elsewhere", "127.0.0.2", "QUILLON_ELSEWHERE")

    def wayland(self):
        import wayland_desktop
        wayland_desktop.start(self, wait_for)

    def stop(self):
        for hook in self.on_stop:
            hook()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class StopSignals:
    """SIGINT, SIGTERM and SIGHUP, as the run stands: noted until the clean-up is
    armed, then ending the start-up (Stopped), handed on to the command while it
    runs, and ignored during the clean-up, which a second Ctrl+C does not cut short."""
    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.noted = []
        self._handle(lambda signum, frame: self.noted.append(signum))

    def _handle(self, handler):
        for signum in self.SIGNALS:
            signal.signal(signum, handler)

    def arm(self):
        self._handle(self._stop)
        if self.noted:
            raise Stopped(self.noted[0])

    @staticmethod
    def _stop(signum, frame):
        raise Stopped(signum)

    def run(self, command, env):
        """The command's exit code, 128 + the signal's number when a signal ended it."""
        early = []
        self._handle(lambda signum, frame: early.append(signum))
        child = subprocess.Popen(command, env=env)

        def hand_on(signum, frame):
            if child.poll() is None:
                child.send_signal(signum)

        self._handle(hand_on)
        for signum in early:  # while it was being started
            hand_on(signum, None)
        code = child.wait()
        return 128 - code if code < 0 else code

    def ignore(self):
        self._handle(signal.SIG_IGN)


def print_crash_dumps(folder):
    # The studio's crash dumps live in the test's own folders, which go when the test
    # ends: a failed test shows them, so a crash seen once is not lost with its folder.
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".dmp"):
                path = os.path.join(root, name)
                print("---- crash dump %s" % os.path.relpath(path, folder), file=sys.stderr)
                with open(path, errors="replace") as f:
                    print(f.read()[-8000:], file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peers", default="")
    parser.add_argument("--home", help="keep the XDG folders in this folder (the studio's own)")
    parser.add_argument("--keep-display", action="store_true",
                        help="run on the caller's display and sound server (the studio)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    # Stopped (Ctrl+C, a kill, the terminal closed) before the command runs, the
    # start-up ends where it is; while it runs, the command is told and waited for.
    # Either way the peers stop and the temporary folder goes.
    stops = StopSignals()
    base = tempfile.mkdtemp(prefix="quillon-test-")
    home = os.path.abspath(args.home) if args.home else base
    env = dict(os.environ)
    for name in ("data", "config", "cache", "runtime", "home", "tmp", "scratch"):
        os.makedirs(os.path.join(home, name), mode=0o700, exist_ok=True)
    env.update({
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TMPDIR": os.path.join(home, "tmp"),
        "QUILLON_TEST_TMP": os.path.join(home, "scratch"),
    })
    if not args.keep_display or not env.get("XDG_RUNTIME_DIR"):
        env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
    if not args.keep_display:
        env["HOME"] = os.path.join(home, "home")
        env["QT_QPA_PLATFORM"] = "offscreen"
        env.pop("DISPLAY", None)
        env.pop("PULSE_SERVER", None)
        # the caller's Wayland session is not the test's (the wayland peer makes one)
        for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SWAYSOCK"):
            env.pop(name, None)
    if os.geteuid() == 0:
        # Qt WebEngine cannot run its sandbox as root; only then is it turned off.
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

    peers = Peers(base, env)
    code = 1
    try:
        stops.arm()
        # The stand-in hands out the RTMP server's address, so nginx starts first
        # whatever order a test lists its peers in.
        order = ["xvfb", "pulse", "nginx", "standin", "elsewhere"]
        names = sorted(filter(None, args.peers.split(",")),
                       key=lambda n: order.index(n) if n in order else len(order))
        if not args.keep_display:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            peers.user_bus()
        for name in names:
            getattr(peers, name)()
        code = stops.run(command, env)
    except Stopped as e:
        print("with_peers: stopped by signal %d" % e.signum, file=sys.stderr)
        code = 128 + e.signum
    except RuntimeError as e:
        print("with_peers: %s" % e, file=sys.stderr)
        for log in sorted(os.listdir(base)):
            path = os.path.join(base, log)
            if log.endswith(".log") and os.path.isfile(path):
                print("---- %s" % log, file=sys.stderr)
                with open(path, errors="replace") as f:
                    print(f.read()[-4000:], file=sys.stderr)
    finally:
        stops.ignore()
        peers.stop()
        if code != 0:
            print_crash_dumps(home)
        if os.environ.get("QUILLON_KEEP_TEMP"):
            print("with_peers: kept %s" % base, file=sys.stderr)
        else:
            shutil.rmtree(base, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
