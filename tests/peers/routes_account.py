"""Account-service routes of the stand-in: device registration, server time, gid,
cookie exchange, profile and the avatar. Paths match the account layer's own; the
test host ("/test" prefix) and the test profile base ("/my") are served as well.

The two form requests check "sig" (pairs sorted by name, name=value joined by "&",
the signing key appended, MD5 in lower-case hex) against either signing key in
studio-devconfig.ini and answer 403 when it does not match. The profile answers
only with the cookies that the exchange handed out. Any non-empty token is
accepted, except "expired-token".
"""
import hashlib
import time
import urllib.parse

from standin import Reply, json_reply

SIGN_KEYS = ("standinPassportSignKey0123456789abcdefghijAB", "standinTestKey012345")
GID = "standin-gid-0001"
LOGIN_ID = 10086001
NICK = "\\u4e3b\\u64ad%u0031"  # escapes as the profile service sends them
COOKIES = {"ppinf": "pp-inf-1", "pprdig": "pp-rdig-1", "ppsmu": "pp-smu-1"}
# a tiny PNG (1x1)
AVATAR = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c63f8cfc0f01f00050001ff89993d1d0000000049454e44ae426082")


def sig_ok(req):
    pairs = urllib.parse.parse_qsl(req.body.decode("utf-8", "replace"), keep_blank_values=True)
    sig = [v for k, v in pairs if k == "sig"]
    rest = sorted([(k, v) for k, v in pairs if k != "sig"], key=lambda p: p[0])
    if len(sig) != 1:
        return False
    raw = "&".join("%s=%s" % (k, v) for k, v in rest)
    return any(hashlib.md5((raw + key).encode("utf-8")).hexdigest() == sig[0] for key in SIGN_KEYS)


def register(req, state):
    body = req.json()
    if not isinstance(body, dict) or "computerId" not in body:
        return Reply(400, "bad register")
    return json_reply({"uid": 4242, "magicCode": "standin-magic"})


def server_time(req, state):
    return Reply(200, str(int(time.time() * 1000)))


def gid(req, state):
    if not sig_ok(req):
        return Reply(403, "bad sig")
    return json_reply({"status": 200, "data": {"gid": GID}})


def exchange(req, state):
    if not sig_ok(req):
        return Reply(403, "bad sig")
    form = dict(req.form())
    token = form.get("appSessionToken", "")
    if not token or token == "expired-token":
        return json_reply({"status": 40105, "message": "token invalid"})
    return json_reply({"status": 200, "data": dict(COOKIES)})


def cookies_of(req):
    out = {}
    for part in (req.headers.get("Cookie") or "").split(";"):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            out[k] = v
    return out


def profile(req, state):
    jar = cookies_of(req)
    if any(jar.get(k) != v for k, v in COOKIES.items()):
        return json_reply({"status": 30002, "msg": "not logged in"})
    host = req.headers.get("Host", "127.0.0.1")
    return json_reply({"status": 1, "data": {"id": LOGIN_ID, "nickName": NICK,
                                             "bigPhoto": "http://%s/avatar/standin.png" % host}})


def avatar(req, state):
    return Reply(200, AVATAR, {"Content-Type": "image/png"})


ROUTES = {
    ("POST", "/nimbo/uid/register"): register,
    ("GET", "/i/time"): server_time,
    ("POST", "/sapi/g"): gid,
    ("POST", "/test/sapi/g"): gid,
    ("POST", "/sapi/exchange/c"): exchange,
    ("POST", "/test/sapi/exchange/c"): exchange,
    ("GET", "/user/a/profile/currinfo.do"): profile,
    ("GET", "/my/user/a/profile/currinfo.do"): profile,
    ("GET", "/avatar/standin.png"): avatar,
}
