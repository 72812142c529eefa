"""Update routes of the stand-in: a manifest (/m.json, /update/manifest.json) that offers version 1.1.4.0 and a
signed 9 MiB test installer (a shell script that only writes its arguments to
installer-args.txt beside itself), served with byte ranges.

The installer's bytes are fixed, so its detached signature below stays valid: it signs
the statement "ZyOrvenna installer\nfile=ZyOrvennaSetup.sh\nversion=1.1.4.0\nsha256=<hex>\n",
so the installer installs only when offered as 1.1.4.0 (another version in the manifest
is refused). The key that made it is update-test-key.pem, its public half the
Update/publicKey line of studio-devconfig.ini.
"""
import base64
import hashlib
import json
import sys

INSTALLER_PATH = "/update/ZyOrvennaSetup.sh"
INSTALLER_SIZE = 9 * 1024 * 1024
SIGNATURE_B64 = "VExkvcpFwGnzPeCDT/UYkFLGBog1thyTsPpTmjyOEijKQGBPZdZKrwl68OW1d2Wruf57XxQqj7i92ciSTXwECg=="

_installer = None


def installer_bytes():
    global _installer
    if _installer is None:
        out = [b"#!/bin/sh\n"
               b"# Test installer of the stand-in: records how it was started and exits.\n"
               b"printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installer-args.txt\"\n"
               b"exit 0\n"]
        size = len(out[0])
        line = 0
        while size < INSTALLER_SIZE:
            n = str(line).encode()
            pad = b"#" + n + b" " + hashlib.md5(n).hexdigest().encode() + b"\n"
            out.append(pad)
            size += len(pad)
            line += 1
        data = b"".join(out)[:INSTALLER_SIZE - 1] + b"\n"
        _installer = data
    return _installer


def _reply(*args, **kw):
    return sys.modules["__main__"].Reply(*args, **kw)


def manifest(req, state):
    host = req.headers.get("Host", "127.0.0.1")
    data = {
        "version": req.arg("version", "1.1.4.0"),
        "downloadUrl": "http://%s%s" % (host, INSTALLER_PATH),
        "upgradeTip": "Stand-in release notes",
        "upgradeType": int(req.arg("type", "0")),
        "channelId": 4703811821,
    }
    return _reply(200, json.dumps({"code": 200, "data": data}),
                  {"Content-Type": "application/json; charset=utf-8"})


def installer(req, state):
    data = installer_bytes()
    headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes"}
    wanted = req.headers.get("Range")
    if wanted and wanted.startswith("bytes=") and "," not in wanted:
        first, _, last = wanted[len("bytes="):].partition("-")
        try:
            first = int(first)
            last = min(int(last) if last else len(data) - 1, len(data) - 1)
        except ValueError:
            first, last = -1, -1
        if 0 <= first <= last:
            headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(data))
            return _reply(206, data[first:last + 1], headers)
        headers["Content-Range"] = "bytes */%d" % len(data)
        return _reply(416, b"", headers)
    return _reply(200, data, headers)


def signature(req, state):
    return _reply(200, base64.b64decode(SIGNATURE_B64), {"Content-Type": "application/octet-stream"})


ROUTES = {
    ("GET", "/m.json"): manifest,
    ("GET", "/update/manifest.json"): manifest,
    ("*", INSTALLER_PATH): installer,
    ("GET", INSTALLER_PATH + ".sig"): signature,
}
