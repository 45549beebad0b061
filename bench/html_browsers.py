#!/usr/bin/env python3
"""Page graphics in one browser or in a browser each: the first start's graphics pages (the
templates folder's pages, a lower third that slides for the animated case) run in Debian's
chromium-headless-shell with the flags and the frame control of `qv-html-host`, either as one
browser each ("apart", as the program runs them: a host and its browser an input) or as targets
of one browser ("shared"). Every page is begun at 50 frames a second as the host begins it:
standing still, one frame in ten, no picture; animated, every frame with its PNG picture. For
each: the CPU of the browsers' processes a second, their memory (PSS) once the pages stand, the
pictures a second and the frames begun late (a page still waiting for its last one). One
browser takes one begun frame at a time: overlapping ones end its GPU process ("Got overlapping
IssueExternalBeginFrame"), so a shared browser begins its pages one after another.

    bench/html_browsers.py [--seconds 20] [--pages 4] [--modes apart,shared] [--cases still,animated,animated2]

A benchmark, not a test: it prints figures and judges nothing.
"""
import argparse, base64, json, os, select, subprocess, sys, tempfile, time

from html_engines import Pipe, cpu, tree

W, H, FPS = 1920, 1080, 50
STILL_EVERY = 10  # the host's look at a page that stands still, in frames
HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(HERE, "..", "templates")

SLIDING = """<!doctype html><style>html,body{margin:0;background:transparent;overflow:hidden}
#bar{position:absolute;left:96px;top:840px;width:960px;height:120px;background:rgb(0,0,255);
color:white;font:48px sans-serif;line-height:120px;padding-left:160px;box-sizing:border-box;
animation:l3 2s ease-in-out infinite alternate}
@keyframes l3{from{transform:translateX(0)}to{transform:translateX(40px)}}</style>
<div id=bar>Name Surname</div>"""

FLAGS = ["--headless", "--remote-debugging-pipe", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--disable-extensions", "--mute-audio", "--hide-scrollbars",
         "--autoplay-policy=no-user-gesture-required", "--disable-background-timer-throttling",
         "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
         "--enable-begin-frame-control", "--run-all-compositor-stages-before-draw", "--no-sandbox"]


class Browser(Pipe):
    """One chromium-headless-shell on a DevTools pipe (fd 3 reads, fd 4 writes)."""

    def __init__(self):
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        self.profile = tempfile.mkdtemp(prefix="qv-bench-browsers-")
        self.proc = subprocess.Popen(
            ["chromium-headless-shell", *FLAGS, f"--user-data-dir={self.profile}",
             f"--window-size={W},{H}", "about:blank"],
            pass_fds=(3, 4), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=lambda: (os.dup2(to_r, 3), os.dup2(from_w, 4)))
        os.close(to_r)
        os.close(from_w)
        super().__init__(self.proc, to_w, from_r)
        self.answers = {}

    def pump(self, timeout):
        """Reads what has come; the answers by id. False when nothing came in `timeout`."""
        r, _, _ = select.select([self.frm], [], [], timeout)
        if not r:
            return False
        chunk = os.read(self.frm, 1 << 22)
        if not chunk:
            raise RuntimeError(f"the browser ended ({self.proc.poll()})")
        self.buf += chunk
        while b"\0" in self.buf:
            msg, self.buf = self.buf.split(b"\0", 1)
            m = json.loads(msg)
            if "id" in m:
                self.answers[m["id"]] = m
        return True

    def call(self, method, params=None, session=None):
        want = self.send(method, params, session)
        end = time.monotonic() + 20
        while want not in self.answers:
            if time.monotonic() > end:
                raise RuntimeError("no answer to " + method)
            self.pump(1)
        return self.answers.pop(want).get("result", {})

    def page(self, url):
        """A target of its own with frame control, showing `url`: its session."""
        target = self.call("Target.createTarget", {"url": "about:blank", "enableBeginFrameControl": True})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Emulation.setDefaultBackgroundColorOverride", {"color": {"r": 0, "g": 0, "b": 0, "a": 0}}, session)
        self.call("Emulation.setDeviceMetricsOverride", {"width": W, "height": H, "deviceScaleFactor": 1, "mobile": False}, session)
        self.call("Page.enable", {}, session)
        self.send("Page.navigate", {"url": url}, session)
        return session

    def close_blank(self):
        """The first page, made without frame control, would only take memory (as the host)."""
        for t in self.call("Target.getTargets")["targetInfos"]:
            if t["type"] == "page" and t["url"] == "about:blank" and not t.get("attached"):
                self.send("Target.closeTarget", {"targetId": t["targetId"]})

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        subprocess.run(["rm", "-rf", self.profile])


def pss_mb(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def urls(count, case):
    pages = [os.path.join(TEMPLATES, n) for n in ("clock-bug.html", "headline.html", "name-strap.html")]
    files = [f"file://{os.path.abspath(p)}" for p in pages]
    out = [files[i % len(files)] for i in range(count)]
    # "animated": one page slides; "animated2": two do.
    for i in range(2 if case == "animated2" else 1 if case == "animated" else 0):
        out[i] = "data:text/html;base64," + base64.b64encode(SLIDING.encode()).decode()
    return out


def run(mode, case, count, seconds):
    browsers = [Browser() for _ in range(count if mode == "apart" else 1)]
    try:
        pages = []  # (browser, session, animated)
        for i, url in enumerate(urls(count, case)):
            b = browsers[i if mode == "apart" else 0]
            pages.append((b, b.page(url), url.startswith("data:")))
        for b in browsers:
            b.close_blank()
        period = 1.0 / FPS

        def drive(until):
            # One browser's frames may not overlap (its display compositor takes one external
            # begin frame at a time): its pages due in a period are begun one after another.
            frame, pictures, late = 0, 0, 0
            origin = time.monotonic()
            queues = {id(b): [] for b in browsers}
            waiting = {}  # browser -> the id of its frame in flight
            while time.monotonic() < until:
                frame += 1
                due = origin + frame * period
                for n, (b, session, animated) in enumerate(pages):
                    if animated or frame % STILL_EVERY == 0:
                        if n in queues[id(b)]:
                            late += 1
                        else:
                            queues[id(b)].append(n)
                while True:
                    for b in browsers:
                        b.pump(0)
                        want = waiting.get(id(b))
                        if want is not None and want in b.answers:
                            if "screenshotData" in b.answers.pop(want).get("result", {}):
                                pictures += 1
                            del waiting[id(b)]
                        if id(b) not in waiting and queues[id(b)]:
                            n = queues[id(b)].pop(0)
                            _, session, animated = pages[n]
                            params = {"frameTimeTicks": due * 1000.0, "interval": period * 1000.0}
                            if animated:
                                params["screenshot"] = {"format": "png", "optimizeForSpeed": True}
                            waiting[id(b)] = b.send("HeadlessExperimental.beginFrame", params, session)
                    left = due + period - time.monotonic()
                    if left <= 0:
                        break
                    select.select([b.frm for b in browsers], [], [], min(left, 0.005))
            return pictures, late

        # The pages load and settle first.
        drive(time.monotonic() + 4)
        pids = [p for b in browsers for p in tree(b.proc.pid)]
        c0, t0 = cpu(pids), time.monotonic()
        pictures, late = drive(t0 + seconds)
        pids = [p for b in browsers for p in tree(b.proc.pid)]
        c1, t1 = cpu(pids), time.monotonic()
        return {"mode": mode, "case": case, "pages": count, "browsers": len(browsers),
                "processes": len(pids), "cores": round((c1 - c0) / (t1 - t0), 3),
                "pictures_per_s": round(pictures / (t1 - t0), 1),
                "frames_late": late, "pss_mb": round(pss_mb(pids), 1)}
    finally:
        for b in browsers:
            b.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--pages", type=int, default=4)
    ap.add_argument("--modes", default="apart,shared")
    ap.add_argument("--cases", default="still,animated")
    a = ap.parse_args()
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(json.dumps({"load_1min": load, "cpus": len(os.sched_getaffinity(0))}))
    for case in a.cases.split(","):
        for mode in a.modes.split(","):
            print(json.dumps(run(mode, case, a.pages, a.seconds)), flush=True)


if __name__ == "__main__":
    sys.exit(main())
