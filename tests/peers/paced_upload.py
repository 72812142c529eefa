#!/usr/bin/env python3
"""An upload sink that takes request bodies at a fixed pace, for the network test.

Standard library only. Prints "port=<n>" on its first line, then serves until
killed. Each connection: the request head is read, then the body at --kbps
kilobits per second at most in any stretch of time (a small receive buffer and segment
size keep the sender from running far ahead of the pace); once the body is in, or after
--answer-after seconds, it answers 200.
"""
import argparse
import socket
import sys
import threading
import time

CHUNK = 2048


def serve(conn, kbps, answer_after):
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        header, rest = head.split(b"\r\n\r\n", 1)
        length = 0
        for line in header.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or 0)
        got = len(rest)
        start = time.monotonic()
        rate = kbps * 1000 / 8.0  # bytes per second
        due = start
        while got < length and time.monotonic() - start < answer_after:
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            data = conn.recv(min(CHUNK, length - got))
            if not data:
                return
            got += len(data)
            # A link never runs faster than its pace: time lost (a busy machine) is not
            # made up by a burst afterwards.
            due = max(due, time.monotonic()) + len(data) / rate
        body = b"ok"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kbps", type=float, required=True)
    parser.add_argument("--answer-after", type=float, default=60.0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Set before listen, so accepted sockets start with a small window.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    # A small segment size too: the sender's buffer grows with its window in
    # segments, and loopback's 64 KiB segments would let it swallow megabytes.
    listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1024)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("port=%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.kbps, args.answer_after), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
