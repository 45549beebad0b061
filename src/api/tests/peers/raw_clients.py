#!/usr/bin/env python3
"""Many raw clients at once for the transport tests, each on its own socket.

Usage:
  raw_clients.py ws HOST PORT N [Header: value]...
      opens N WebSocket upgrades of /api/ws, prints each answer's status code in order, then
      holds the sockets open, reading nothing, until stdin ends
  raw_clients.py signin HOST PORT N
      sends N sign-ins with wrong passwords for N different names at once and prints each
      answer's status code as it comes, then "done"
"""
import base64
import os
import socket
import sys
import threading


def status_of(sock):
    head = b""
    while b"\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            return "closed"
        head += chunk
    return head.split(b" ")[1].decode()


def upgrades(host, port, n, headers):
    held = []
    for _ in range(n):
        s = socket.create_connection((host, port))
        key = base64.b64encode(os.urandom(16)).decode()
        extra = "".join(f"{h}\r\n" for h in headers)
        s.sendall((f"GET /api/ws HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: Upgrade\r\n"
                   f"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   f"Sec-WebSocket-Key: {key}\r\n{extra}\r\n").encode())
        print(status_of(s), flush=True)
        held.append(s)
    sys.stdin.read()


def sign_ins(host, port, n):
    lock = threading.Lock()

    def one(i):
        body = f'{{"user":"nobody{i}","password":"wrong password"}}'.encode()
        s = socket.create_connection((host, port))
        s.sendall(f"POST /api/login HTTP/1.1\r\nHost: {host}:{port}\r\n"
                  f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                  f"Connection: close\r\n\r\n".encode() + body)
        code = status_of(s)
        with lock:
            print(code, flush=True)
        s.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("done", flush=True)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    what, host, port, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if what == "ws":
        upgrades(host, port, n, sys.argv[5:])
    else:
        sign_ins(host, port, n)
