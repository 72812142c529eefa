#!/usr/bin/env python3
"""Stand-in for the platform's HTTP services, for tests and scripts/studio.

Standard library only. Every request is appended to a JSON-lines log. Answers come
from, in this order: rules scripted through POST /__control/script (or --script at
start), the routes of the routes_*.py modules beside this file, and the built-in
routes below. A rule can answer with a status, headers and a body, after a delay,
or drop the connection without answering; a rule with "through" only holds back the
answer the routes give by its delay.
"""
import argparse
import base64
import glob
import importlib.util
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


class Request:
    """What a route handler sees of one request."""

    def __init__(self, method, target, headers, body):
        self.method = method
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.raw_query = parts.query
        self.query = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        self.headers = headers
        self.body = body

    def arg(self, key, default=None):
        for k, v in self.query:
            if k == key:
                return v
        return default

    def form(self):
        return urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True)

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except ValueError:
            return None

    def to_log(self):
        try:
            body = self.body.decode("utf-8")
            encoding = "utf-8"
        except UnicodeDecodeError:
            body = base64.b64encode(self.body).decode("ascii")
            encoding = "base64"
        return {
            "time": time.time(),
            "method": self.method,
            "path": self.path,
            "query": [[k, v] for k, v in self.query],
            "rawQuery": self.raw_query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body,
            "bodyEncoding": encoding,
        }


class Reply:
    def __init__(self, status=200, body=b"", headers=None, delay_ms=0, drop=False):
        self.status = status
        self.body = body if isinstance(body, bytes) else str(body).encode("utf-8")
        self.headers = headers or {}
        self.delay_ms = delay_ms
        self.drop = drop


def json_reply(obj, status=200):
    return Reply(status, json.dumps(obj, ensure_ascii=False), {"Content-Type": "application/json; charset=utf-8"})


class State:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.rules = []
        self.log_path = log_path
        self.routes = {}
        self.shared = {}  # free-form state for route modules
        # set by a reset: a reply still held back by a delay of an earlier test's rule
        # goes out then, instead of outliving that test
        self.wake = threading.Event()

    def log(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False)
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def add_rule(self, rule):
        with self.lock:
            # the newest rule wins over older ones for the same route
            self.rules.insert(0, dict(rule))

    def take_rule(self, method, path):
        with self.lock:
            for rule in self.rules:
                if rule.get("path") != path:
                    continue
                if rule.get("method", "*") not in ("*", method):
                    continue
                times = rule.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    rule["times"] = times - 1
                return rule
        return None


def rule_reply(rule):
    body = rule.get("body", "")
    if isinstance(body, (dict, list)):
        body = json.dumps(body, ensure_ascii=False)
    headers = dict(rule.get("headers", {}))
    return Reply(rule.get("status", 200), body, headers, rule.get("delay_ms", 0), rule.get("drop", False))


def byte_range(header, size):
    """(first, last) of a single "bytes=a-b" / "bytes=a-" / "bytes=-n" range,
    None without a usable header, "bad" when it lies outside the body."""
    if not header or not header.strip().startswith("bytes="):
        return None
    wanted = header.strip()[len("bytes="):]
    if "," in wanted or "-" not in wanted:
        return None
    a, b = wanted.split("-", 1)
    try:
        if a == "":
            length = int(b)
            if length <= 0:
                return "bad"
            return (max(0, size - length), size - 1)
        first = int(a)
        last = int(b) if b else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return "bad"
    return (first, min(last, size - 1))


def builtin(req, state):
    if req.path == "/echo":
        return json_reply(req.to_log())
    if req.path.startswith("/status/"):
        try:
            code = int(req.path.split("/")[2])
        except ValueError:
            code = 400
        return Reply(code, "status %d" % code)
    if req.path == "/stall":
        return Reply(200, "late", delay_ms=int(req.arg("ms", "60000")))
    if req.path == "/drop":
        return Reply(drop=True)
    if req.path == "/redirect":
        # sends the client on to "to" (any host) with "code" (302 unless given)
        code = int(req.arg("code", "302"))
        return Reply(code, "moved", {"Location": req.arg("to", "/")})
    if req.path == "/big":
        # about n bytes of JSON text: an object whose one string fills it, or with
        # shape=objects a service reply whose list holds many small objects
        n = max(int(req.arg("n", "1024")), 16)
        if req.arg("shape") == "objects":
            item = b'{"a":1,"b":"text"},'
            count = max((n - 64) // len(item), 1)
            body = b'{"status":200,"message":"ok","data":{"list":[' + item * count + b'1]}}'
        else:
            body = b'{"pad":"' + b"x" * (n - 10) + b'"}'
        return Reply(200, body, {"Content-Type": "application/json"})
    if req.path == "/bytes":
        # n bytes of a fixed pattern (byte i = (7 * i + 3) mod 256); honours one
        # "Range: bytes=a-b" the way a download server does
        n = int(req.arg("n", "1024"))
        data = bytes((i * 7 + 3) & 0xFF for i in range(n))
        headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes"}
        wanted = byte_range(req.headers.get("Range"), n)
        if wanted is None:
            return Reply(200, data, headers)
        if wanted == "bad":
            headers["Content-Range"] = "bytes */%d" % n
            return Reply(416, b"", headers)
        first, last = wanted
        headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, n)
        return Reply(206, data[first:last + 1], headers)
    return None


def load_route_modules(state):
    for path in sorted(glob.glob(os.path.join(HERE, "routes_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for key, handler in getattr(module, "ROUTES", {}).items():
            state.routes[key] = handler


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def _read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                return self.rfile.read(length)
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                chunks = []
                while True:
                    size = int(self.rfile.readline().strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        break
                    chunks.append(self.rfile.read(size))
                    self.rfile.readline()
                return b"".join(chunks)
            return b""

        def _control(self, req):
            if req.path == "/__control/script":
                rules = req.json()
                for rule in rules if isinstance(rules, list) else [rules]:
                    state.add_rule(rule)
                return json_reply({"ok": True})
            if req.path == "/__control/reset":
                with state.lock:
                    state.rules.clear()
                    state.shared.clear()
                    state.wake.set()
                    state.wake = threading.Event()
                return json_reply({"ok": True})
            if req.path == "/__control/shared":
                with state.lock:
                    return json_reply(state.shared)
            return Reply(404, "no such control")

        def _handle(self):
            req = Request(self.command, self.path, self.headers, self._read_body())
            if req.path.startswith("/__control/"):
                self._send(self._control(req))
                return
            state.log(req.to_log())
            wake = state.wake
            reply = None
            rule = state.take_rule(req.method, req.path)
            held_ms = 0
            if rule is not None and rule.get("through"):
                # only holds the answer back: the routes below still give it
                held_ms = rule.get("delay_ms", 0)
            elif rule is not None:
                reply = rule_reply(rule)
            if reply is None:
                handler = state.routes.get((req.method, req.path)) or state.routes.get(("*", req.path))
                if handler is not None:
                    reply = handler(req, state)
            if reply is None:
                reply = builtin(req, state)
            if reply is None:
                reply = Reply(404, "not found")
            reply.delay_ms = reply.delay_ms or held_ms
            self._send(reply, wake)

        def _send(self, reply, wake=None):
            if reply.delay_ms:
                if wake is not None:
                    wake.wait(reply.delay_ms / 1000.0)
                else:
                    time.sleep(reply.delay_ms / 1000.0)
            if reply.drop:
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.close_connection = True
                return
            try:
                self.send_response(reply.status)
                headers = {k.lower(): (k, v) for k, v in reply.headers.items()}
                for k, v in headers.values():
                    if isinstance(v, list):
                        for one in v:
                            self.send_header(k, one)
                    else:
                        self.send_header(k, v)
                if "content-type" not in headers:
                    self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(reply.body)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--script", help="JSON file with a list of rules")
    args = parser.parse_args()

    state = State(args.log)
    load_route_modules(state)
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            for rule in json.load(f):
                state.add_rule(rule)
    server = ThreadingHTTPServer((args.host, args.port), make_handler(state))
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.rename(tmp, args.port_file)
    print("standin listening on %s:%d" % (args.host, port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
