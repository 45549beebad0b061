#!/usr/bin/env python3
"""A WebSocket client for the transport tests.

Usage: ws_client.py URL [Header: value]...
Prints "open" (or "status <code>" when the upgrade is refused), then follows lines on stdin:
  send <text>      a text message
  binary <text>    a binary message of those bytes
  recv [seconds]   prints the next message, "<none>" when none comes in time, "<closed>"
  close            closes and prints "closed"
"""
import asyncio
import sys

import websockets

sys.dont_write_bytecode = True  # no cache files beside the checked-in scripts
from stdin_lines import stdin_lines  # noqa: E402


async def main(url, headers):
    try:
        ws = await websockets.connect(url, extra_headers=headers, max_size=None,
                                      ping_interval=None, compression=None,
                                      close_timeout=1)
    except websockets.exceptions.InvalidStatusCode as e:
        print(f"status {e.status_code}", flush=True)
        return
    print("open", flush=True)
    async for line in stdin_lines():
        word, _, arg = line.partition(" ")
        if word == "send":
            await ws.send(arg)
        elif word == "binary":
            await ws.send(arg.encode())
        elif word == "recv":
            try:
                message = await asyncio.wait_for(ws.recv(), timeout=float(arg or 30))
            except asyncio.TimeoutError:
                message = "<none>"
            except websockets.exceptions.ConnectionClosed:
                message = "<closed>"
            print(message if isinstance(message, str) else "<binary>", flush=True)
        elif word == "close":
            await ws.close()
            print("closed", flush=True)
    await ws.close()


if __name__ == "__main__":
    pairs = [h.split(": ", 1) for h in sys.argv[2:]]
    asyncio.run(main(sys.argv[1], [(k, v) for k, v in pairs]))
