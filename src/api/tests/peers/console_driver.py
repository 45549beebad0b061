#!/usr/bin/env python3
"""Drives Debian's chromium, headless with a fresh profile, over the DevTools protocol.

Usage: console_driver.py PROFILE_DIR
Prints "ready" once the browser's page answers, then follows lines on stdin:
  goto URL             loads the address and waits for it
  eval EXPRESSION      prints the expression's value as JSON (promises are awaited)
  wait EXPRESSION [s]  prints "ok" once the expression is truthy, "timeout" after s seconds
"""
import asyncio
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

import websockets

sys.dont_write_bytecode = True  # no cache files beside the checked-in scripts
from stdin_lines import stdin_lines  # noqa: E402


class Page:
    def __init__(self, ws):
        self.ws, self.next_id = ws, 0

    async def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        await self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(await self.ws.recv())
            if message.get("id") == mine:
                return message

    async def evaluate(self, expression):
        r = await self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                            awaitPromise=True)
        result = r.get("result", {})
        if "exceptionDetails" in result:
            return {"exception": result["exceptionDetails"].get("text", "")}
        return result.get("result", {}).get("value")


async def main(profile):
    browser = shutil.which("chromium")
    if not browser:
        print("no chromium", flush=True)
        return 1
    proc = subprocess.Popen([browser, "--headless=new", "--no-sandbox", "--disable-gpu",
                             "--no-first-run", "--no-default-browser-check",
                             "--user-data-dir=" + profile, "--remote-debugging-port=0",
                             "--window-size=1280,900", "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            # Its lock folder in the profile, which goes with it, not in /tmp.
                            env=dict(os.environ, TMPDIR=profile))
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        for _ in range(600):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        port = open(port_file).read().split()[0]
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        url = next(t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page")
        async with websockets.connect(url, max_size=None, ping_interval=None) as ws:
            page = Page(ws)
            await page.call("Page.enable")
            print("ready", flush=True)
            async for line in stdin_lines():
                word, _, arg = line.partition(" ")
                if word == "goto":
                    await page.call("Page.navigate", url=arg)
                    for _ in range(400):
                        if await page.evaluate("document.readyState") == "complete":
                            break
                        await asyncio.sleep(0.05)
                    print("ok", flush=True)
                elif word == "eval":
                    print(json.dumps(await page.evaluate(arg)), flush=True)
                elif word == "wait":
                    expression, seconds = arg, 20.0
                    if " ;; " in arg:
                        expression, seconds = arg.rsplit(" ;; ", 1)[0], float(arg.rsplit(" ;; ", 1)[1])
                    until = time.monotonic() + seconds
                    answer = "timeout"
                    while time.monotonic() < until:
                        if await page.evaluate(expression) is True:
                            answer = "ok"
                            break
                        await asyncio.sleep(0.05)
                    print(answer, flush=True)
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1])))
