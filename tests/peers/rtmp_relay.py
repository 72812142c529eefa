#!/usr/bin/env python3
"""A TCP relay in front of the RTMP server, for network-fault tests.

    rtmp_relay.py --target HOST:PORT [--blackhole]

Listens on a free loopback port and a control port, prints one line
"RELAY port=<p> control=<c>" and serves until its standard input closes or it gets
"quit". Control commands, one per line on the control port, each answered "ok":
    throttle <kbit/s>   limit client->server bytes (0: no limit)
    stall               stop forwarding in both directions (connections stay open)
    resume              forward again
    reset               abort every connection with a TCP reset
    close               close every connection cleanly
    down <ms>           close every connection and refuse new ones for <ms>
    stats               answer "ok bytes=<client->server bytes> conns=<accepted>"
With --blackhole, connections are accepted and read but never forwarded, so a
handshake never completes. python3 standard library only.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time


class Relay:
    def __init__(self, target, blackhole):
        self.target = target
        self.blackhole = blackhole
        self.lock = threading.Lock()
        self.conns = []
        self.kbps = 0
        self.stalled = False
        self.down_until = 0.0
        self.bytes_up = 0
        self.accepted = 0
        self.tokens = 0.0
        self.last_fill = time.monotonic()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]

    def take_tokens(self, n):
        """Blocks until n bytes may pass at the throttle rate."""
        while True:
            with self.lock:
                rate = self.kbps * 1000 / 8.0
                if rate <= 0:
                    return
                now = time.monotonic()
                self.tokens = min(rate * 0.2, self.tokens + (now - self.last_fill) * rate)
                self.last_fill = now
                if self.tokens >= n or self.tokens >= rate * 0.2:
                    self.tokens -= n
                    return
                wait = (n - self.tokens) / rate
            time.sleep(min(wait, 0.05))

    def pump(self, src, dst, upstream):
        try:
            while True:
                data = src.recv(16384 if not upstream or self.kbps == 0 else 1460)
                if not data:
                    break
                while self.stalled:
                    time.sleep(0.02)
                if upstream:
                    self.take_tokens(len(data))
                    with self.lock:
                        self.bytes_up += len(data)
                if dst is not None:
                    dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                if s is None:
                    continue
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if time.monotonic() < self.down_until:
                self.abort(client)
                continue
            with self.lock:
                self.accepted += 1
            server = None
            if not self.blackhole:
                try:
                    server = socket.create_connection(self.target, timeout=5)
                    server.settimeout(None)
                except OSError:
                    self.abort(client)
                    continue
            with self.lock:
                self.conns.append((client, server))
            threading.Thread(target=self.pump, args=(client, server, True), daemon=True).start()
            if server is not None:
                threading.Thread(target=self.pump, args=(server, client, False),
                                 daemon=True).start()

    @staticmethod
    def abort(sock):
        # A pump thread may sit in recv() on this socket: shut it down so the kernel
        # ends the connection now, with a reset (zero linger) rather than a FIN.
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            sock.close()
        except OSError:
            pass

    def drop_all(self, hard):
        with self.lock:
            conns, self.conns = self.conns, []
        for pair in conns:
            for s in pair:
                if s is None:
                    continue
                if hard:
                    self.abort(s)
                else:
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                        s.close()
                    except OSError:
                        pass

    def command(self, line):
        parts = line.split()
        if not parts:
            return "error empty"
        cmd = parts[0]
        if cmd == "throttle" and len(parts) == 2:
            with self.lock:
                self.kbps = max(0, int(parts[1]))
                self.tokens = 0.0
                self.last_fill = time.monotonic()
        elif cmd == "stall":
            self.stalled = True
        elif cmd == "resume":
            self.stalled = False
        elif cmd == "reset":
            self.drop_all(True)
        elif cmd == "close":
            self.drop_all(False)
        elif cmd == "down" and len(parts) == 2:
            self.down_until = time.monotonic() + int(parts[1]) / 1000.0
            self.drop_all(True)
        elif cmd == "stats":
            with self.lock:
                return "ok bytes=%d conns=%d" % (self.bytes_up, self.accepted)
        elif cmd == "quit":
            return "quit"
        else:
            return "error unknown"
        return "ok"


def control_loop(relay, ctl):
    while True:
        try:
            conn, _ = ctl.accept()
        except OSError:
            return
        with conn, conn.makefile("rw") as f:
            for line in f:
                reply = relay.command(line.strip())
                f.write(("ok" if reply == "quit" else reply) + "\n")
                f.flush()
                if reply == "quit":
                    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True)
    ap.add_argument("--blackhole", action="store_true")
    args = ap.parse_args()
    host, port = args.target.rsplit(":", 1)
    relay = Relay((host, int(port)), args.blackhole)
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ctl.bind(("127.0.0.1", 0))
    ctl.listen(4)
    threading.Thread(target=relay.serve, daemon=True).start()
    threading.Thread(target=control_loop, args=(relay, ctl), daemon=True).start()
    print("RELAY port=%d control=%d" % (relay.port, ctl.getsockname()[1]), flush=True)
    # Ends with its parent: the test holds our standard input.
    try:
        sys.stdin.read()
    except (OSError, KeyboardInterrupt):
        pass


if __name__ == "__main__":
    main()
