"""Live-service routes of the stand-in: live show, external stream, payment,
real-name status and the update manifest. Paths match studio-devconfig.ini.

The external-stream routes check "signature" with their own reading of the rule
(items as sent, decoded, key=value joined by "&", the signing key appended, MD5
in lower-case hex, "signature" last) and answer 403 when it does not match.
Statuses are scripted per test with the stand-in's rules, e.g.
{"path": "/live/show/heartbeat", "body": {"status": 104}}.
"""
import hashlib
import os
import threading
import time

from standin import Reply, json_reply

SIGN_KEY = "standinLiveSignKey2024"


def rtmp_base():
    return os.environ.get("QUILLON_RTMP_URL", "rtmp://127.0.0.1:1935/live")


def signature_ok(req):
    items = list(req.query)
    if not items or items[-1][0] != "signature":
        return False
    text = "&".join("%s=%s" % (k, v) for k, v in items[:-1]) + SIGN_KEY
    return hashlib.md5(text.encode("utf-8")).hexdigest() == items[-1][1]


def signed(handler):
    def check(req, state):
        if not signature_ok(req):
            return Reply(403, "bad signature")
        return handler(req, state)
    return check


def stream_name(req, state):
    with state.lock:
        n = state.shared.get("streamCounter", 0) + 1
        state.shared["streamCounter"] = n
    return "standin_stream_%d" % n


def open_reply(req, state):
    name = stream_name(req, state)
    return json_reply({
        "status": 200, "message": "ok",
        "data": {
            "stream": {"streamPlan": 1, "bitrate": 2500, "framerate": 30, "vid": 7, "vcodec": "h",
                       "pushUrl": rtmp_base() + "/" + name, "streamName": name,
                       "roomId": "room-1001", "uid": "u1001"},
            "chat": {"ws": "ws://127.0.0.1/chat", "ifBc": 1, "wsPc": "ws://127.0.0.1/chatpc",
                     "ip": "127.0.0.1", "token": "chat-token", "feedDelay": 3},
            "room": {"board": "board", "notice": "notice"},
        },
    })


def start_config(req, state):
    return json_reply({"status": 200, "data": {"wsUrl": "http://127.0.0.1/cdn", "wsST": "http://$IP$/st",
                                               "speedTest": 0, "hb": 0, "cover": "http://127.0.0.1/cover.jpg"}})


# Uploaded cover files by number, served back by kept_cover (bytes stay out of
# state.shared, which the control route returns as JSON).
_kept_covers = {}
_kept_lock = threading.Lock()


def multipart_parts(req):
    """(headers dict, content) of each part of a multipart/form-data body."""
    ctype = req.headers.get("Content-Type", "")
    boundary = None
    for item in ctype.split(";"):
        item = item.strip()
        if item.startswith("boundary="):
            boundary = item[len("boundary="):].strip('"')
    if not boundary:
        return []
    parts = []
    for chunk in req.body.split(b"--" + boundary.encode("latin-1"))[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        parts.append((headers, content))
    return parts


def disposition(value):
    fields = {}
    for item in value.split(";")[1:]:
        if "=" in item:
            k, v = item.split("=", 1)
            fields[k.strip()] = v.strip().strip('"')
    return fields


def upload_cover(req, state):
    # The parts as received go to the log beside the request itself, and the "file"
    # part is kept so the cover address of the answer really serves it.
    logged = []
    kept = None
    for headers, content in multipart_parts(req):
        fields = disposition(headers.get("content-disposition", ""))
        logged.append({"name": fields.get("name", ""), "filename": fields.get("filename"),
                       "contentType": headers.get("content-type", ""), "size": len(content)})
        if fields.get("name") == "file":
            kept = content
    state.log({"time": time.time(), "method": "PARTS", "path": "/live/cover/upload#parts",
               "query": [[k, v] for k, v in req.query], "parts": logged})
    if kept is None:
        return json_reply({"status": 200, "message": "ok", "data": {"cover": "http://127.0.0.1/covers/1.jpg"}})
    with _kept_lock:
        n = len(_kept_covers) + 1
        _kept_covers[n] = kept
    host = req.headers.get("Host", "127.0.0.1")
    return json_reply({"status": 200, "message": "ok",
                       "data": {"cover": "http://%s/live/cover/kept?n=%d" % (host, n)}})


def kept_cover(req, state):
    try:
        n = int(req.arg("n", "0"))
    except ValueError:
        n = 0
    with _kept_lock:
        data = _kept_covers.get(n)
    if data is None:
        return Reply(404, "no such cover")
    return Reply(200, data, {"Content-Type": "image/jpeg"})


def repush(req, state):
    # A renewal hands out a new stream name, as the service does, so the new address
    # is told apart from the old one by the ingest.
    with state.lock:
        n = state.shared.get("renewCounter", 0) + 1
        state.shared["renewCounter"] = n
    name = "%s_renewed%d" % (req.arg("streamName", ""), n)
    return json_reply({"status": 200, "data": {"pushUrl": rtmp_base() + "/" + name, "streamPlan": 2,
                                               "streamName": name}})


def schedule(req, state):
    return json_reply({"status": 200, "data": {}})


def heartbeat(req, state):
    return json_reply({"status": 200, "message": "ok"})


def close(req, state):
    return json_reply({"status": 200, "data": {"showTime": 1000, "endTime": 4000, "maxAu": 5, "maxHot": 77,
                                               "coin": 3, "zanCount": 12}})


def third_status(req, state):
    return json_reply({"status": 200, "message": "ok",
                       "data": {"push": 0, "live": 0, "direction": 1, "rtmpUrl": "", "streamName": ""}})


def third_info(req, state):
    # The streamer's encoder publishes to server + "/" + key on the test's RTMP
    # server, and the same stream is what the preview is told to play.
    key = "ext_secret_1"
    return json_reply({"status": 200, "message": "ok",
                       "data": {"server": rtmp_base(), "rtmpUrl": rtmp_base() + "/" + key,
                                "secretSn": key, "sn": "sn-1"}})


def change_pull(req, state):
    return json_reply({"status": 200, "message": "ok"})


def out_live(req, state):
    return json_reply({"status": 200, "data": {"pushStream": 1, "pullStream": 1}})


def receive_amount(req, state):
    return json_reply({"status": 200, "data": {"sumPayFee": "12.50"}})


def real_name(req, state):
    return json_reply({"status": 200, "statusText": "ok", "data": "verified"})


def manifest(req, state):
    return json_reply({"version": "1.1.3.0", "force": False})


ROUTES = {
    ("POST", "/live/cover/upload"): upload_cover,
    ("GET", "/live/cover/kept"): kept_cover,
    ("GET", "/live/start/config"): start_config,
    ("GET", "/live/show/open"): open_reply,
    ("GET", "/live/show/repush"): repush,
    ("GET", "/live/schedule/list"): schedule,
    ("GET", "/live/show/heartbeat"): heartbeat,
    ("GET", "/live/show/close"): close,
    ("GET", "/third/push/status"): signed(third_status),
    ("GET", "/third/push/info"): signed(third_info),
    ("GET", "/third/pull/open"): signed(open_reply),
    ("GET", "/third/pull/change"): signed(change_pull),
    ("GET", "/third/push/open"): signed(open_reply),
    ("GET", "/outlive/current"): out_live,
    ("GET", "/payment/stream/amount"): receive_amount,
    ("GET", "/user/realname/verify"): real_name,
    ("GET", "/update/manifest.json"): manifest,
}
