#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/seed-*: the
stand-in's own replies (tests/peers), the tree's settings files, and small camera
samples and images made with ffmpeg. Inputs that once failed (crash-*, leak-*,
timeout-*, oom-*) sit beside them and are never written here."""
import json
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))

import routes_account  # noqa: E402
import routes_live  # noqa: E402


class Req:
    def __init__(self, query=(), body=b"", headers=None):
        self.query = list(query)
        self.body = body
        self.headers = headers or {}

    def arg(self, key, default=""):
        return dict(self.query).get(key, default)

    def json(self):
        return json.loads(self.body or b"null")

    def form(self):
        return []


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.shared = {}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def body(handler, req=None):
    return handler(req or Req(), State()).body


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False).encode("utf-8")


def replies():
    # the selector of fuzz/Replies.cpp, in its order
    live = routes_live
    table = [
        ("cover", json.dumps({"status": 200, "message": "ok", "data": {"cover": "http://127.0.0.1/covers/1.jpg"}}).encode()),
        ("open", body(live.open_reply)),
        ("repush", body(live.repush)),
        ("schedule", dumps({"status": 200, "data": {"schedule": {"scheduleId": 5, "title": "t", "cover": "c",
                                                                  "intro": "i", "planTime": "p", "assign": 1}}})),
        ("heartbeat", body(live.heartbeat)),
        ("close", body(live.close)),
        ("third-status", body(live.third_status, Req(query=[("roomId", "room-1001")]))),
        ("third-info", body(live.third_info)),
        ("third-pull", body(live.open_reply)),
        ("change-pull", body(live.change_pull)),
        ("third-push", body(live.open_reply)),
        ("amount", body(live.receive_amount)),
        ("real-name", body(live.real_name)),
        ("start-config", body(live.start_config)),
        ("out-live", body(live.out_live)),
    ]
    for i, (name, data) in enumerate(table):
        write("replies", "%02d-%s" % (i, name), bytes([i]) + data)
    # a reply large enough to be read on a worker thread
    large = json.loads(body(live.open_reply))
    large["data"]["room"]["notice"] = "n" * (70 * 1024)
    write("replies", "01-open-large", bytes([1]) + dumps(large))


def signin():
    acc = routes_account
    cookies = "; ".join("%s=%s" % kv for kv in acc.COOKIES.items())
    pieces = [
        dumps({"status": 200, "data": dict(acc.COOKIES)}),
        dumps({"status": 200, "data": {"gid": acc.GID}}),
        body(acc.profile, Req(headers={"Cookie": cookies, "Host": "127.0.0.1"})),
        body(routes_live.real_name),
        body(acc.register, Req(body=b'{"computerId": "x"}')),
        b"1700000000000",
    ]
    write("signin", "chain", b"\0".join(pieces))
    write("signin", "expired", dumps({"status": 40105, "message": "token invalid"}))
    write("signin", "not-logged-in", b"\0".join(pieces[:2] + [dumps({"status": 30002, "msg": "not logged in"})]))


def files():
    write("update_manifest", "standin", body(routes_live.manifest))
    write("update_manifest", "full", dumps({"data": {"version": "1.2.0.0", "downloadUrl": "http://127.0.0.1/i.run",
                                                     "upgradeTip": "tip", "upgradeType": 1, "channelId": 4703811821}}))
    account = {"identify": "host", "identifyType": 0, "passport": "p@example.com", "token": "t",
               "ppinf": "pp-inf-1", "pprdig": "pp-rdig-1", "ppsmu": "pp-smu-1", "loginId": "10086001",
               "nickName": "n", "userPic": "http://127.0.0.1/avatar/standin.png", "weMediaUser": False,
               "rememberMe": True}
    write("account_file", "own", b"\0" + dumps(account))
    write("account_file", "foreign", b"\1" + dumps(account))
    scene_input = {"type": 1, "cameraConfig": {"cameraName": "camera"}, "position": [10, 20, 0],
                   "scale": [1, 1, 1]}
    scene = {"portrait": False, "version": "1",
             "scenes0": {"1": {"name": "s1", "inputs": [scene_input], "size": [1920, 1080], "time": "t"},
                         "2": {"name": "s2", "inputs": []}, "current": 1},
             "scenes1": {"1": {"name": "p1", "inputs": [scene_input]}, "current": 1}}
    write("scene", "two-sets", json.dumps(scene, indent=4))
    with open(os.path.join(ROOT, "tests", "peers", "studio-devconfig.ini"), "rb") as f:
        write("settings", "dev", b"\1" + f.read())
    with open(os.path.join(ROOT, "resources", "ZyOrvennaService.ini"), "rb") as f:
        write("settings", "service", b"\2" + f.read())
    write("settings", "app", b"\0[Video]\nbitrate=3000\nfps=60\nframeSize=@Size(1280 720)\n[Audio]\n"
          b"enhanceNoise=2\ninputSonarel=@ByteArray({\"name\":\"mic\",\"volume\":0.5})\n"
          b"[App]\nthirdPartyPushKey=v1:abc\n")
    write("settings", "priv", b"\3[App]\nuuid=0f0e\ngidinf=AAAA\nuserCode=@ByteArray(\\0\\0\\0\\0\\x1\\0\\0\\0\\0\\0\\0\\0host)\n")
    task = {"id": "t1", "trigger": 1, "createdAt": "2026-01-01 00:00:00", "roomid": "0", "uid": "u",
            "anchorUid": "a", "uuid": "x", "sver": "1.1.3.0", "os": "Linux", "content": "c", "auto": 1,
            "type": 10501, "fileType": 2, "sourceFiles": ["/nonexistent/Logs/studio.log"],
            "dumpFingerprints": [], "archiveFormatVersion": 2, "archiveReady": False, "completed": False}
    write("log_tasks", "task", b"\0" + dumps(task))
    write("log_tasks", "dumps", b"\1" + dumps({"uploaded": ["a", "b"]}))
    write("bridge", "envelope", b"\0\0" + dumps({"type": "method", "message": {"method": "common_HN_getNimboInfo",
                                                                                  "mid": 1, "data": {}}}))
    write("bridge", "handler", b"\0\1" + dumps({"type": "handler", "message": {"method": "x", "mid": "2"}}))
    write("bridge", "frame-size", b"\1\0\4" + dumps({"width": 500, "height": 400}))
    write("bridge", "open", b"\1\0\5" + dumps({"url": "index.html", "width": 400, "height": 300}))
    write("bridge", "request", b"\1\0\1" + dumps({"url": "http://127.0.0.1/x", "method": "POST", "data": "a=b",
                                                   "headers": {"Content-Type": "application/json"}}))
    write("bridge", "storage", b"\1\0\7" + dumps({"key": "k", "value": "v"}))
    write("bridge", "hot", b"\1\1\16" + dumps({"hot": 5}))
    write("bridge", "login", b"\1\2\24" + dumps({"passport": "p", "token": "t"}))
    write("storage", "ini", b"[Local]\nk=v\ntoken=abc\n")


def media():
    """Camera samples of each format at 32x24 and small images, made with ffmpeg."""
    with tempfile.TemporaryDirectory() as tmp:
        def ffmpeg(args, out):
            path = os.path.join(tmp, out)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=32x24"]
                           + ["-frames:v", "1"] + args + [path], check=True)
            with open(path, "rb") as f:
                return f.read()
        # the selector's fourcc index (fuzz/CameraFrames.cpp), then width and height
        # as two bytes each over 1..640 and 1..480, then the flags byte (0: packed)
        size = bytes([0, 31, 0, 23, 0])
        for index, (pix, name) in enumerate([("nv12", "nv12"), (None, "mjpg"), (None, "jpeg"),
                                             ("yuyv422", "yuyv"), ("bgr24", "bgr24"), ("bgra", "bgr32"),
                                             ("bgra", "abgr32"), ("bgra", "xbgr32"), ("uyvy422", "uyvy")]):
            if pix:
                raw = ffmpeg(["-f", "rawvideo", "-pix_fmt", pix], name + ".raw")
            else:
                raw = ffmpeg(["-f", "mjpeg"], name + ".jpg")
            write("camera_frames", name, bytes([index]) + size + raw)
        for index, (ext, args) in enumerate([("png", []), ("jpg", []), ("bmp", []), ("gif", [])]):
            write("images", ext, bytes([index]) + ffmpeg(args, "picture." + ext))
        write("images", "svg", b"\4<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
              b"<rect width='8' height='8' fill='red'/></svg>")


if __name__ == "__main__":
    replies()
    signin()
    files()
    media()
