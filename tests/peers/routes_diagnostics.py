"""Diagnostics sinks of the stand-in: the log-report upload (/saveWithFile.do, a
multipart POST), the statistics beacon (/nimbo.gif), the feedback upload
(/upload/uploadLog) and the CDN's IP lookup of the network test (/cdn/lookup).

Each upload that parses is kept: its text parts and the file part's name, size and
stored path go into state.shared["diagnostics_uploads"] (read through
/__control/shared), and the archive itself is written beside the request log as
diagnostics-uploads/<n>.zip. Scripted rules (status, body, delay, drop) still win
over these routes, which is how tests get 404, 503, stalled or dropped replies.
"""
import email.parser
import email.policy
import json
import os
import sys

GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def _reply(*args, **kw):
    return sys.modules["__main__"].Reply(*args, **kw)


def parse_multipart(content_type, body):
    """[(name, filename or None, content type, bytes)] of a multipart/form-data body."""
    raw = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    if not message.is_multipart():
        return None
    parts = []
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        parts.append((name, filename, part.get_content_type(), part.get_payload(decode=True) or b""))
    return parts


def save_with_file(req, state):
    parts = parse_multipart(req.headers.get("Content-Type", ""), req.body)
    if parts is None:
        return _reply(400, json.dumps({"status": 400, "msg": "not multipart"}))
    record = {"fields": {}, "order": [], "file": None}
    for name, filename, ctype, data in parts:
        record["order"].append(name)
        if filename is None:
            record["fields"][name] = data.decode("utf-8", "replace")
            continue
        folder = os.path.join(os.path.dirname(state.log_path or "."), "diagnostics-uploads")
        os.makedirs(folder, exist_ok=True)
        with state.lock:
            uploads = state.shared.setdefault("diagnostics_uploads", [])
            index = len(uploads) + 1
        stored = os.path.join(folder, "%d.zip" % index)
        with open(stored, "wb") as f:
            f.write(data)
        record["file"] = {"field": name, "filename": filename, "contentType": ctype,
                          "size": len(data), "path": stored}
    with state.lock:
        state.shared.setdefault("diagnostics_uploads", []).append(record)
    return _reply(200, json.dumps({"status": 200, "msg": "ok"}),
                  {"Content-Type": "application/json; charset=utf-8"})


def beacon(req, state):
    return _reply(200, GIF, {"Content-Type": "image/gif"})


def upload_feedback(req, state):
    """The feedback sink: the query's fields and every file part, kept in
    state.shared["feedback_uploads"]; the files go to feedback-uploads/<n>-<i>."""
    parts = parse_multipart(req.headers.get("Content-Type", ""), req.body)
    if parts is None:
        return _reply(400, json.dumps({"code": 400, "msg": "not multipart"}))
    folder = os.path.join(os.path.dirname(state.log_path or "."), "feedback-uploads")
    os.makedirs(folder, exist_ok=True)
    with state.lock:
        uploads = state.shared.setdefault("feedback_uploads", [])
        index = len(uploads) + 1
        uploads.append(None)  # keeps the index while the files are written
    record = {"rawQuery": req.raw_query, "query": dict(req.query), "files": []}
    for i, (name, filename, ctype, data) in enumerate(parts):
        stored = os.path.join(folder, "%d-%d" % (index, i))
        with open(stored, "wb") as f:
            f.write(data)
        record["files"].append({"field": name, "filename": filename, "contentType": ctype,
                                "size": len(data), "path": stored})
    with state.lock:
        state.shared["feedback_uploads"][index - 1] = record
    return _reply(200, json.dumps({"code": 0, "msg": "ok"}),
                  {"Content-Type": "application/json; charset=utf-8"})


def cdn_lookup(req, state):
    """The CDN's IP lookup: node addresses one per line, only for a request that
    names the address, how many nodes and the address type."""
    wanted = ("WS_URL", "WS_RETIP_NUM", "WS_URL_TYPE")
    if any(not req.headers.get(h) for h in wanted):
        return _reply(400, "missing WS_* headers")
    count = int(req.headers.get("WS_RETIP_NUM") or 1)
    nodes = state.shared.get("cdn_nodes", ["127.0.0.1"])
    return _reply(200, "".join(n + "\n" for n in nodes[:count]), {"Content-Type": "text/plain"})


ROUTES = {
    ("POST", "/saveWithFile.do"): save_with_file,
    ("GET", "/nimbo.gif"): beacon,
    ("POST", "/upload/uploadLog"): upload_feedback,
    ("GET", "/cdn/lookup"): cdn_lookup,
}
