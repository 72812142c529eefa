#!/usr/bin/env python3
"""A TLS front before a plain TCP server (the RTMP server, an HTTP server), for the
certificate tests.

    tls_front.py --target HOST:PORT --cert CERT.pem --key KEY.pem

Listens on a free loopback port, prints one line "FRONT port=<p>" and serves until its
standard input closes. Each connection's TLS session is ended here and its clear bytes
are forwarded to the target. When a connection ends, one line is printed:
    CONN handshake=<ok|failed> bytes=<clear bytes read from the client> publish=<yes|no>
publish=yes when the clear bytes held an RTMP releaseStream or FCPublish command (what
carries the stream key). python3 standard library only.
"""
import argparse
import socket
import ssl
import sys
import threading

lock = threading.Lock()


def report(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def pump(src, dst, seen=None):
    try:
        while True:
            data = src.recv(16384)
            if not data:
                break
            if seen is not None:
                seen["bytes"] += len(data)
                seen["tail"] = (seen["tail"] + data)[-65536:]
                if b"releaseStream" in seen["tail"] or b"FCPublish" in seen["tail"]:
                    seen["publish"] = True
            dst.sendall(data)
    except (OSError, ssl.SSLError):
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, context, target):
    seen = {"bytes": 0, "tail": b"", "publish": False}
    handshake = "failed"
    try:
        conn.settimeout(10)
        tls = context.wrap_socket(conn, server_side=True)
        tls.settimeout(None)
        handshake = "ok"
        upstream = socket.create_connection(target, timeout=10)
        upstream.settimeout(None)
        back = threading.Thread(target=pump, args=(upstream, tls), daemon=True)
        back.start()
        pump(tls, upstream, seen)
        back.join(5)
        upstream.close()
        tls.close()
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()
        report("CONN handshake=%s bytes=%d publish=%s"
               % (handshake, seen["bytes"], "yes" if seen["publish"] else "no"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    target = (host, int(port))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, context, target), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    report("FRONT port=%d" % listener.getsockname()[1])
    sys.stdin.read()


if __name__ == "__main__":
    main()
