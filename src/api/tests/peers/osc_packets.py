#!/usr/bin/env python3
"""Sends one hand-built OSC datagram: osc_packets.py HOST PORT NAME [FROM_PORT]

NAME: blob (a blob before a string), bundle (two messages), nested (a bundle inside a bundle,
between two messages), garbage (bytes that are no OSC), big (a datagram of 2000 bytes).
"""
import socket
import struct
import sys


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def s(text):
    return pad(text.encode())


def msg(address, tags="", *args):
    return s(address) + s("," + tags) + b"".join(args)


def blob(data):
    return struct.pack(">i", len(data)) + data + b"\0" * (-len(data) % 4)


def bundle(*elements):
    out = s("#bundle") + struct.pack(">Q", 1)
    for e in elements:
        out += struct.pack(">i", len(e)) + e
    return out


PACKETS = {
    "blob": msg("/qv/bogus/blob", "bs", blob(b"abcde"), s("after")),
    "bundle": bundle(msg("/qv/bogus/one"), msg("/qv/bogus/two")),
    "nested": bundle(msg("/qv/bogus/a"), bundle(msg("/qv/bogus/b"), msg("/qv/bogus/c")),
                     msg("/qv/bogus/d")),
    "garbage": b"\x00\x01not osc at all!",
    "big": msg("/qv/bogus/big", "s", s("x" * 1980)),
}

if __name__ == "__main__":
    host, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if len(sys.argv) > 4:
        sock.bind((host, int(sys.argv[4])))
    sock.sendto(PACKETS[name], (host, port))
