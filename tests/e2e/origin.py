#!/usr/bin/env python3
"""The origin server of the end-to-end tests: answers every request on loopback with a small
page and records the head (and body) it received, byte for byte, one file per request:
DIR/NNNNNN-PORT.http, numbered in order of arrival. Plain HTTP on one port, TLS on another (a
certificate for the search hosts, signed by the test CA). HTTP/1.1 keep-alive, a thread per
connection. Exits by itself after --lifetime seconds, so a lost test run cannot leave it behind.

  origin.py --http PORT [--tls PORT --cert PEM --key PEM] [--log-dir DIR] [--lifetime S]
"""
import argparse
import os
import socket
import ssl
import threading
import time

RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
            b"Cache-Control: no-store\r\n\r\nok\n")
MAX_HEAD = 1 << 20


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.count = 0

    def record(self, port, data):
        if self.directory is None:
            return
        with self.lock:
            self.count += 1
            name = os.path.join(self.directory, "%06d-%d.http" % (self.count, port))
            with open(name + ".tmp", "wb") as f:
                f.write(data)
            os.rename(name + ".tmp", name)


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                return int(value.strip())
            except ValueError:
                return 0
    return 0


def serve_connection(conn, port, recorder):
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk or len(buf) > MAX_HEAD:
                    return
                buf += chunk
            end = buf.index(b"\r\n\r\n") + 4
            head = buf[:end]
            total = end + content_length(head)
            while len(buf) < total:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            recorder.record(port, buf[:total])
            buf = buf[total:]
            conn.sendall(RESPONSE)
            if b"\r\nconnection: close" in head.lower():
                return
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(256)
    return s


def accept_loop(sock, port, recorder, context):
    while True:
        conn, _ = sock.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            def handshake_then_serve(raw=conn):
                try:
                    raw.settimeout(10)
                    tls = context.wrap_socket(raw, server_side=True)
                    tls.settimeout(None)
                except (OSError, ssl.SSLError):
                    raw.close()
                    return
                serve_connection(tls, port, recorder)
            threading.Thread(target=handshake_then_serve, daemon=True).start()
        else:
            threading.Thread(target=serve_connection, args=(conn, port, recorder),
                             daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--http", type=int, required=True)
    p.add_argument("--tls", type=int)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--log-dir")
    p.add_argument("--lifetime", type=float, default=600)
    a = p.parse_args()
    recorder = Recorder(a.log_dir)
    servers = [(listen(a.http), a.http, None)]
    if a.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)
        servers.append((listen(a.tls), a.tls, context))
    for sock, port, context in servers:
        threading.Thread(target=accept_loop, args=(sock, port, recorder, context),
                         daemon=True).start()
    time.sleep(a.lifetime)


if __name__ == "__main__":
    main()
