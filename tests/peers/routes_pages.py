"""Fixture web pages for the browser tests: GET /pages/<name> serves the file of
that name from pages/ beside this module (no sub-folders, nothing outside)."""
import os
import sys

# the stand-in runs as a script: its Reply is that of the main module
Reply = getattr(sys.modules.get("__main__"), "Reply", None)
if Reply is None:
    from standin import Reply

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
TYPES = {".html": "text/html; charset=utf-8", ".js": "application/javascript; charset=utf-8"}


def _page(name):
    def handler(req, state):
        with open(os.path.join(PAGES, name), "rb") as f:
            body = f.read()
        ext = os.path.splitext(name)[1]
        return Reply(200, body, {"Content-Type": TYPES.get(ext, "application/octet-stream"),
                                 "Cache-Control": "no-store"})
    return handler


ROUTES = {}
for _name in sorted(os.listdir(PAGES)):
    if os.path.isfile(os.path.join(PAGES, _name)):
        ROUTES[("GET", "/pages/" + _name)] = _page(_name)


def _chat_sync(req, state):
    return Reply(200, '{"status":200,"data":{"commentStatus":1}}',
                 {"Content-Type": "application/json; charset=utf-8"})


# the chat page's sync request of the live service
ROUTES[("GET", "/live/chat/sync")] = _chat_sync
