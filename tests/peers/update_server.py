#!/usr/bin/env python3
"""Update server for the updater's tests and benchmark. Standard library only.

    update_server.py --port-file F --installer PATH [--signature PATH] [switches]

Routes:
  GET  /m.json     the manifest; its query picks the answer:
                   version=V (default --version), type=N (upgradeType, default 0),
                   typeText=1 (upgradeType as the string "1"), url=U (downloadUrl),
                   status=N (answer with that status), raw=TEXT (answer TEXT as is),
                   stall=1 (never answer within a minute)
  HEAD/GET /<name>       the installer (name = the installer's file name)
  GET  /<name>.sig       its detached signature

Switches change how the installer is served:
  --no-ranges       no "Accept-Ranges" header and Range is ignored (200)
  --ignore-range    announces "Accept-Ranges: bytes" but answers Range with 200
  --truncate        every body stops at half its announced length, then the
                    connection closes
  --bad-signature   the signature is served with one bit flipped
  --no-signature    the signature route answers 404
  --rate N          at most N bytes per second on each connection
Every request is appended to --log as a JSON line (method, path, range, status).
"""
import argparse
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def parse_range(header, size):
    if not header or not header.startswith("bytes="):
        return None
    first, _, last = header[len("bytes="):].partition("-")
    try:
        first = int(first)
        last = int(last) if last else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return None
    return first, min(last, size - 1)


def make_handler(args, installer, signature, log_lock):
    name = os.path.basename(args.installer)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def record(self, status):
            if not args.log:
                return
            entry = {"time": time.time(), "method": self.command, "path": self.path,
                     "range": self.headers.get("Range"), "status": status}
            with log_lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def send_body(self, status, body, headers=(), cut=False):
            self.record(status)
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            announced = args.announce if self.command == "HEAD" and args.announce else len(body)
            self.send_header("Content-Length", str(announced))
            self.end_headers()
            if self.command == "HEAD":
                return
            data = body[:len(body) // 2] if cut else body
            try:
                if args.rate:
                    step = max(1, args.rate // 20)
                    for i in range(0, len(data), step):
                        self.wfile.write(data[i:i + step])
                        self.wfile.flush()
                        time.sleep(step / args.rate)
                else:
                    self.wfile.write(data)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
                return
            if cut:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        def manifest(self, query):
            q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
            if q.get("stall"):
                time.sleep(60)
                return
            if "status" in q:
                self.send_body(int(q["status"]), b"status", [("Content-Type", "text/plain")])
                return
            if "raw" in q:
                self.send_body(200, q["raw"].encode("utf-8"), [("Content-Type", "application/json")])
                return
            host = "http://%s:%d" % self.server.server_address[:2]
            data = {
                "version": q.get("version", args.version),
                "downloadUrl": q.get("url", host + "/" + name),
                "upgradeTip": "release notes",
                "upgradeType": "1" if q.get("typeText") else int(q.get("type", "0")),
                "channelId": 4703811821,
            }
            body = json.dumps({"code": 200, "data": data}).encode("utf-8")
            self.send_body(200, body, [("Content-Type", "application/json; charset=utf-8")])

        def installer_reply(self):
            size = len(installer)
            headers = [("Content-Type", "application/octet-stream")]
            if not args.no_ranges:
                headers.append(("Accept-Ranges", "bytes"))
            wanted = None
            if not args.no_ranges and not args.ignore_range:
                wanted = parse_range(self.headers.get("Range"), size)
            if wanted is None:
                self.send_body(200, installer, headers, cut=args.truncate)
                return
            first, last = wanted
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
            self.send_body(206, installer[first:last + 1], headers, cut=args.truncate)

        def do_HEAD(self):
            self.do_GET()

        def do_GET(self):
            parts = urllib.parse.urlsplit(self.path)
            if parts.path == "/m.json":
                self.manifest(parts.query)
            elif parts.path == "/" + name:
                self.installer_reply()
            elif parts.path == "/" + name + ".sig" and signature is not None and not args.no_signature:
                sig = bytearray(signature)
                if args.bad_signature:
                    sig[0] ^= 0x01
                self.send_body(200, bytes(sig), [("Content-Type", "application/octet-stream")])
            else:
                self.send_body(404, b"not found", [("Content-Type", "text/plain")])

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--installer", required=True)
    p.add_argument("--signature")
    p.add_argument("--version", default="1.1.4.0")
    p.add_argument("--no-ranges", action="store_true")
    p.add_argument("--ignore-range", action="store_true")
    p.add_argument("--truncate", action="store_true")
    p.add_argument("--bad-signature", action="store_true")
    p.add_argument("--no-signature", action="store_true")
    p.add_argument("--rate", type=int, default=0)
    # HEAD answers announce this length instead of the body's
    p.add_argument("--announce", type=int, default=0)
    p.add_argument("--log")
    args = p.parse_args()

    with open(args.installer, "rb") as f:
        installer = f.read()
    signature = None
    if args.signature:
        with open(args.signature, "rb") as f:
            signature = f.read()
    server = ThreadingHTTPServer(("127.0.0.1", args.port),
                                 make_handler(args, installer, signature, threading.Lock()))
    server.daemon_threads = True
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.rename(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
