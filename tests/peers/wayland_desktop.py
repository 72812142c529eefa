"""A headless Wayland desktop of the test's own, for capture through the ScreenCast
portal: sway on a headless output showing a known picture, PipeWire with its session
manager, the permission store (restore tokens), xdg-desktop-portal-wlr and the portal.
Everything runs in the test's runtime folder on the test's own session bus.

Exported to the command:
  WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway
  QUILLON_WAYLAND_PICTURE   the picture on the output (PNG, 1280x720)
  QUILLON_WAYLAND_OUTPUT    the output's name (HEADLESS-1)
  QUILLON_WAYLAND_CHOOSER   a file: the output the portal's chooser picks (empty: it declines)
  QUILLON_WAYLAND_BACKEND_PID  the portal backend, whose end ends every cast
"""
import os
import subprocess
import threading
import time
import zlib
import struct

OUTPUT = "HEADLESS-1"
WIDTH, HEIGHT = 1280, 720


def write_png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))


def picture_pixel(x, y):
    # Four bands a capture test can tell apart: red, green, blue, white, left to right;
    # the lower half darker, so that an image upside down shows.
    band = [(230, 30, 30), (30, 200, 30), (30, 30, 230), (240, 240, 240)][x * 4 // WIDTH]
    if y >= HEIGHT // 2:
        return tuple(c // 2 for c in band)
    return band


def shim_path():
    # built beside the tests (tests/capture): the portal backend's missing format event
    path = os.environ.get("QUILLON_SCREENCOPY_SHIM")
    if path:
        return path
    binary = os.environ.get("QUILLON_BINARY_DIR", "")
    path = os.path.join(binary, "lib", "libquillon_screencopy_shim.so")
    return path if binary and os.path.exists(path) else ""


def start(peers, wait_for):
    env = peers.env
    runtime = env["XDG_RUNTIME_DIR"]
    os.chmod(runtime, 0o700)
    folder = os.path.join(peers.base, "wayland")
    os.makedirs(folder)
    env["XDG_SESSION_TYPE"] = "wayland"
    env["XDG_CURRENT_DESKTOP"] = "sway"
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, "bus")

    picture = os.path.join(folder, "picture.png")
    write_png(picture, WIDTH, HEIGHT, picture_pixel)
    env["QUILLON_WAYLAND_PICTURE"] = picture
    env["QUILLON_WAYLAND_OUTPUT"] = OUTPUT

    config = os.path.join(folder, "sway.conf")
    with open(config, "w") as f:
        f.write("xwayland disable\n")
        f.write("output %s mode %dx%d@60Hz position 0 0\n" % (OUTPUT, WIDTH, HEIGHT))
    sway_env = dict(env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                    WLR_RENDERER="pixman", WLR_HEADLESS_OUTPUTS="1")
    sway_env.pop("DISPLAY", None)
    sway_env.pop("WAYLAND_DISPLAY", None)
    argv = ["sway", "-c", config]
    if os.geteuid() == 0:
        # sway will not run as root: a user namespace maps it to an ordinary user.
        argv = ["unshare", "--user", "--map-user=1000", "--map-group=1000"] + argv
    peers.spawn(argv, "sway.log", env=sway_env)

    def sway_socket():
        for name in os.listdir(runtime):
            if name.startswith("sway-ipc.") and name.endswith(".sock"):
                return os.path.join(runtime, name)
        return None

    def wayland_socket():
        for name in sorted(os.listdir(runtime)):
            if name.startswith("wayland-") and not name.endswith(".lock"):
                return name
        return None

    wait_for(lambda: sway_socket() and wayland_socket(), 20, "sway")
    env["SWAYSOCK"] = sway_socket()
    env["WAYLAND_DISPLAY"] = wayland_socket()

    def has_output():
        r = subprocess.run(["swaymsg", "-t", "get_outputs"], env=env, capture_output=True,
                           text=True, timeout=5)
        return OUTPUT in r.stdout

    wait_for(has_output, 20, "sway's headless output")
    peers.spawn(["swaybg", "-o", OUTPUT, "-i", picture, "-m", "stretch"], "swaybg.log")

    peers.spawn(["pipewire"], "pipewire.log")
    wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 20, "pipewire")
    peers.spawn(["wireplumber"], "wireplumber.log")

    def wireplumber_joined():
        r = subprocess.run(["pw-cli", "ls", "Client"], env=env, capture_output=True, text=True,
                           timeout=5)
        return "wireplumber" in r.stdout.lower()

    wait_for(wireplumber_joined, 20, "wireplumber")

    chooser = os.path.join(folder, "chooser")
    with open(chooser, "w") as f:
        f.write(OUTPUT)
    env["QUILLON_WAYLAND_CHOOSER"] = chooser
    xdpw_config = os.path.join(folder, "xdpw.conf")
    with open(xdpw_config, "w") as f:
        # The chooser answers what the chooser file says: an output's name picks it
        # without asking, anything else declines.
        f.write("[screencast]\nchooser_type=simple\nchooser_cmd=cat %s\nmax_fps=30\n" % chooser)
    xdpw_env = dict(env)
    if shim_path():
        xdpw_env["LD_PRELOAD"] = shim_path()
    peers.spawn(["/usr/libexec/xdg-permission-store", "--replace"], "permission-store.log")
    backend = peers.spawn(["/usr/libexec/xdg-desktop-portal-wlr", "-r", "-c", xdpw_config],
                          "xdpw.log", env=xdpw_env)
    env["QUILLON_WAYLAND_BACKEND_PID"] = str(backend.pid)
    peers.spawn(["/usr/libexec/xdg-desktop-portal", "-r"], "portal.log")

    def portal_ready():
        r = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.portal.Desktop",
                            "/org/freedesktop/portal/desktop",
                            "org.freedesktop.DBus.Properties.Get",
                            "string:org.freedesktop.portal.ScreenCast", "string:version"],
                           env=env, capture_output=True, text=True, timeout=5)
        return r.returncode == 0

    wait_for(portal_ready, 20, "xdg-desktop-portal")

    # A still screen is copied only when it is damaged: a redraw a few times a second
    # (pixels unchanged) keeps a cast's frames coming, as a live desktop's would.
    stop = threading.Event()

    def redraw():
        while not stop.wait(0.2):
            subprocess.run(["swaymsg", "-q", "workspace __redraw; workspace 1"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)

    threading.Thread(target=redraw, daemon=True).start()
    peers.on_stop.append(stop.set)
