#!/usr/bin/env python3
"""A sound server of the test's own, speaking PulseAudio's protocol on a socket in a
folder of the test: pulseaudio, or PipeWire with its PulseAudio bridge and its session
manager (wireplumber), as a PipeWire desktop runs them. Either has the null sink
"quillon_null" as its default sink and loads module-always-sink.

    sound_server.py --folder DIR --kind pulseaudio|pipewire

Runs in the foreground, prints "ready" once the server answers, and keeps it running
until it is ended (SIGTERM), when it stops the server too. A test may take the server
away and bring it back, as a crash and a restart of the desktop's server do:
  SIGUSR1  the server's processes are killed outright (DIR/state becomes "down")
  SIGUSR2  a new server is started on the same socket (DIR/state becomes "up")
The processes it starts are the only ones it ever signals.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

from with_peers import _end_with_parent, wait_for

SINK = "quillon_null"

# The private PipeWire takes no device of the machine: its only sinks are null sinks.
WIREPLUMBER_NO_DEVICES = """alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
"""
WIREPLUMBER_NO_BLUETOOTH = "bluez_monitor.enabled = false\n"

# PipeWire's PulseAudio bridge, as the desktop's runs it, on the test's socket.
BRIDGE_CONF = """context.properties = {{ }}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt args = {{ nice.level = -11 }} flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-protocol-pulse
        args = {{ server.address = [ "unix:{socket}" ] }} }}
]
pulse.cmd = [
    {{ cmd = "load-module" args = "module-always-sink" flags = [ ] }}
]
"""


def pactl(env, *args):
    return subprocess.run(["pactl"] + list(args), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=10).stdout.decode().strip()


def answers(env):
    try:
        return subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class Server:
    def __init__(self, folder, kind):
        self.folder = folder
        self.kind = kind
        self.socket = os.path.join(folder, "native")
        self.procs = []
        self.env = dict(os.environ)
        self.env["PULSE_SERVER"] = "unix:" + self.socket
        if kind == "pipewire":
            # PipeWire's own socket in the test's folder; its configuration is the one
            # installed, with the test's folders for the user's part of it.
            self.env["PIPEWIRE_RUNTIME_DIR"] = folder
            config = os.path.join(self.env.get("XDG_CONFIG_HOME", folder), "wireplumber")
            for sub, text in (("main.lua.d", WIREPLUMBER_NO_DEVICES),
                              ("bluetooth.lua.d", WIREPLUMBER_NO_BLUETOOTH)):
                os.makedirs(os.path.join(config, sub), exist_ok=True)
                with open(os.path.join(config, sub, "99-quillon-test.lua"), "w") as f:
                    f.write(text)
            self.bridge_conf = os.path.join(folder, "pipewire-pulse.conf")
            with open(self.bridge_conf, "w") as f:
                f.write(BRIDGE_CONF.format(socket=self.socket))

    def spawn(self, argv, log_name):
        log = open(os.path.join(self.folder, log_name), "ab")
        self.procs.append(subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                           env=self.env, preexec_fn=_end_with_parent))

    def start(self):
        if os.path.exists(self.socket):
            os.unlink(self.socket)  # left by a server that was killed
        if self.kind == "pulseaudio":
            argv = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                    "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes",
                    "--log-target=stderr",
                    "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
                    "--load=module-null-sink sink_name=%s rate=48000" % SINK,
                    "--load=module-always-sink"]
            if os.geteuid() == 0:
                argv.insert(1, "--system=no")
            self.spawn(argv, "pulse.log")
        else:
            core = os.path.join(self.folder, "pipewire-0")
            if os.path.exists(core):
                os.unlink(core)
            self.spawn(["pipewire"], "pipewire.log")
            wait_for(lambda: os.path.exists(core), 20, "pipewire")
            self.spawn(["wireplumber"], "wireplumber.log")
            self.spawn(["pipewire", "-c", self.bridge_conf], "pipewire-pulse.log")
        wait_for(lambda: answers(self.env), 20, self.kind)
        if self.kind == "pipewire":
            pactl(self.env, "load-module", "module-null-sink", "sink_name=" + SINK, "rate=48000")
        # the null sink as default, so that paplay and the speaker monitor meet there
        def default_sink():
            pactl(self.env, "set-default-sink", SINK)
            return pactl(self.env, "get-default-sink") == SINK
        wait_for(default_sink, 20, "default sink " + SINK)
        self.write_state("up")

    def kill(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
        for proc in self.procs:
            proc.wait()
        self.procs = []
        self.write_state("down")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = []

    def write_state(self, state):
        path = os.path.join(self.folder, "state")
        with open(path + ".new", "w") as f:
            f.write(state + "\n")
        os.replace(path + ".new", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--kind", choices=["pulseaudio", "pipewire"], required=True)
    args = parser.parse_args()
    server = Server(os.path.abspath(args.folder), args.kind)
    asked = []
    signal.signal(signal.SIGUSR1, lambda *_: asked.append("kill"))
    signal.signal(signal.SIGUSR2, lambda *_: asked.append("start"))
    signal.signal(signal.SIGTERM, lambda *_: asked.append("end"))
    try:
        server.start()
        print("ready", flush=True)
        while True:
            while not asked:
                time.sleep(0.02)
            what = asked.pop(0)
            if what == "end":
                break
            if what == "kill" and server.procs:
                server.kill()
            elif what == "start" and not server.procs:
                server.start()
    except RuntimeError as e:
        print("sound_server: %s" % e, file=sys.stderr)
        for name in sorted(os.listdir(server.folder)):
            if name.endswith(".log"):
                with open(os.path.join(server.folder, name), errors="replace") as f:
                    print("---- %s\n%s" % (name, f.read()[-3000:]), file=sys.stderr)
        return 1
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
