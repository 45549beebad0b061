#!/usr/bin/env python3
"""Page engines side by side at 1920x1080 and 50 fps: qv-html-host itself (engine "host", now
headless Chromium over its DevTools pipe; it was WPE WebKit 2.38 before),
WebKitGTK off-screen (through its GObject bindings, under Xvfb) and Chromium headless through
its DevTools protocol on a pipe. For each, a static lower third and a CSS-animated one: frames a
second, CPU per frame (the engine's processes together), the time from start to the first frame
that shows the bar, whether the page around the bar stays transparent, and whether a module may
use import maps and import.meta.resolve.

    bench/html_engines.py [--host build/src/html/qv-html-host] [--seconds 5] [--engines host,gtk,chromium]

A benchmark, not a test: it prints figures and judges nothing but what each engine drew.
Needs python3-gi and gir1.2-webkit2-4.1 (WebKitGTK), Xvfb, chromium and ffmpeg from Debian.
"""
import argparse, base64, json, os, select, shutil, struct, subprocess, sys, tempfile, time, zlib
import http.server, socketserver, threading

W, H, FPS = 1920, 1080, 50
BAR = (96, 840, 960, 120)  # x, y, width, height of the lower third
PROBE_X, PROBE_Y = BAR[0] + 40, BAR[1] + 20  # inside the bar, away from its text

STYLE = """html,body{margin:0;background:transparent;overflow:hidden}
#bar{position:absolute;left:96px;top:840px;width:960px;height:120px;background:rgb(0,0,255);
color:white;font:48px sans-serif;line-height:120px;padding-left:160px;box-sizing:border-box}"""
PAGES = {
    "static": f"<!doctype html><style>{STYLE}</style><div id=bar>Name Surname</div>",
    # Slides in from the left and back, for ever, so every frame differs from the one before.
    "animated": f"""<!doctype html><style>{STYLE}
#bar{{animation:l3 2s ease-in-out infinite alternate}}
@keyframes l3{{from{{transform:translateX(0)}}to{{transform:translateX(40px)}}}}</style>
<div id=bar>Name Surname</div>""",
    # Tells the page title whether import maps and import.meta.resolve work.
    "modules": """<!doctype html><script type="importmap">{"imports":{"m":"./m.js"}}</script>
<script type="module">import {v} from 'm';
document.title = 'modules ' + v + ' ' + (typeof import.meta.resolve === 'function' ? import.meta.resolve('m') : 'no-resolve');
console.log('qv-msg ' + document.title);</script>""",
}


def serve(folder):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tree(pid):
    """The process and every process below it."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def cpu(pids):
    total = 0.0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError):
            pass
    return total


class Result:
    def __init__(self):
        self.first = None  # seconds from start to the first frame showing the bar
        self.frames = 0
        self.seconds = 0.0
        self.cpu = 0.0
        self.alpha_ok = None  # transparent outside the bar, opaque blue inside
        self.note = ""

    def row(self, engine, page):
        fps = self.frames / self.seconds if self.seconds else 0
        per = 1000 * self.cpu / self.frames if self.frames else float("nan")
        first = f"{1000 * self.first:.0f}" if self.first is not None else "-"
        return (f"{engine:9} {page:9} {fps:7.1f} {per:9.1f} {100 * self.cpu / max(self.seconds, 1e-9):7.0f}"
                f" {first:>8} {str(self.alpha_ok):>6}  {self.note}")


def bgra_check(px, stride, bytes_per):
    """px holds rows of BGRA (or RGBA when bytes_per is negative): blue bar, clear corner."""
    order = (2, 1, 0) if bytes_per > 0 else (0, 1, 2)
    n = abs(bytes_per)
    def at(x, y):
        o = y * stride + x * n
        return px[o + order[0]], px[o + order[1]], px[o + order[2]], px[o + 3]
    return at(PROBE_X, PROBE_Y), at(10, 10)


def bar_shown(inside, corner):
    r, g, b, a = inside
    return a > 240 and b > 200 and r < 40 and g < 40


def clear(corner):
    return corner[3] == 0


# --- The host program itself ---------------------------------------------------------------

def run_host(host, url, seconds):
    env = dict(os.environ, QV_HTML_URL=url, QV_HTML_SIZE=f"{W}x{H}", QV_HTML_FPS=str(FPS))
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="qv-bench-rt-"))
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    res = Result()
    start = time.monotonic()
    p = subprocess.Popen([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    messages = []
    def read_err():
        for line in p.stderr:
            messages.append(line.decode(errors="replace").rstrip())
    threading.Thread(target=read_err, daemon=True).start()
    shown = threading.Event()
    count = [0]
    def read_frames():
        while True:
            head = p.stdout.read(12)
            if len(head) < 12:
                return
            w, h = struct.unpack("<II", head[4:])
            px = p.stdout.read(w * h * 4)
            if shown.is_set():
                count[0] += 1
                continue
            inside, corner = bgra_check(px, w * 4, 4)
            if bar_shown(inside, corner):
                res.first = time.monotonic() - start
                res.alpha_ok = clear(corner)
                shown.set()
    threading.Thread(target=read_frames, daemon=True).start()
    if shown.wait(20 if seconds > 0 else 8):
        t0, c0, n0 = time.monotonic(), cpu(tree(p.pid)), count[0]
        time.sleep(seconds)
        res.frames = count[0] - n0
        res.seconds = time.monotonic() - t0
        res.cpu = cpu(tree(p.pid)) - c0
    p.stdin.close()
    p.wait(timeout=20)
    res.messages = messages
    return res


# --- WebKitGTK: off-screen window, one read-back of the window per damaged frame ---------------

GTK_DRIVER = r"""
import sys, time, json
import gi
gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0'); gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, Gdk, WebKit2, GLib
url, seconds = sys.argv[1], float(sys.argv[2])
start = float(sys.argv[3])
win = Gtk.OffscreenWindow()
screen = win.get_screen()
if screen.get_rgba_visual(): win.set_visual(screen.get_rgba_visual())
win.set_app_paintable(True)
win.set_default_size(%d, %d)
view = WebKit2.WebView()
view.set_size_request(%d, %d)
rgba = Gdk.RGBA(); rgba.parse('rgba(0,0,0,0)')
view.set_background_color(rgba)
win.add(view); win.show_all()
state = {'dirty': False, 'first': None, 'frames': 0, 'title': ''}
win.connect('damage-event', lambda *a: state.__setitem__('dirty', True) or False)
def titled(v, p):
    state['title'] = v.get_title() or ''
    if state['title'].startswith('modules'): Gtk.main_quit()
view.connect('notify::title', titled)
def tick(widget, clock):
    if not state['dirty']: return True
    state['dirty'] = False
    pb = win.get_pixbuf()
    if pb is None: return True
    px = pb.get_pixels(); stride = pb.get_rowstride(); n = pb.get_n_channels()
    now = time.monotonic()
    if state['first'] is None:
        def at(x, y):
            o = y * stride + x * n
            return px[o], px[o+1], px[o+2], (px[o+3] if n == 4 else 255)
        r, g, b, a = at(%d, %d)
        if not (a > 240 and b > 200 and r < 40 and g < 40): return True
        state['first'] = now - start
        state['alpha'] = at(10, 10)[3] == 0
        state['t0'] = now
        GLib.timeout_add(int(seconds * 1000), Gtk.main_quit)
        print('READY', flush=True); sys.stdin.readline()
        return True
    state['frames'] += 1
    return True
view.add_tick_callback(tick)
GLib.timeout_add(20000, Gtk.main_quit)
view.load_uri(url)
Gtk.main()
state['seconds'] = time.monotonic() - state.get('t0', time.monotonic())
print(json.dumps({k: state.get(k) for k in ('first', 'frames', 'seconds', 'alpha', 'title')}), flush=True)
""" % (W, H, W, H, PROBE_X, PROBE_Y)


def run_gtk(url, seconds, display_env):
    res = Result()
    driver = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
    driver.write(GTK_DRIVER)
    driver.close()
    start = time.monotonic()
    p = subprocess.Popen(["/usr/bin/python3", driver.name, url, str(seconds), str(start)],
                         env=display_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    ready = line.startswith("READY")
    c0 = c1 = cpu(tree(p.pid)) if ready else 0
    if ready:
        p.stdin.write("\n"); p.stdin.flush()
    deadline = time.monotonic() + seconds + 25 if ready else 0
    # The CPU is read just before the driver ends, while its web processes still run.
    while p.poll() is None and time.monotonic() < deadline:
        c1 = cpu(tree(p.pid))
        r, _, _ = select.select([p.stdout], [], [], 0.1)
        if r:
            line = p.stdout.readline()
            break
    p.wait(timeout=20)
    os.unlink(driver.name)
    try:
        out = json.loads(line)
    except ValueError:
        res.note = "no result"
        return res
    res.first, res.frames, res.seconds, res.alpha_ok = out["first"], out["frames"], out["seconds"], out["alpha"]
    res.cpu = c1 - c0
    res.title = out["title"]
    return res


# --- Chromium headless: DevTools protocol on a pipe, PNG screencast frames ---------------------

class Pipe:
    def __init__(self, proc, to_fd, from_fd):
        self.proc, self.to, self.frm, self.buf, self.next_id = proc, to_fd, from_fd, b"", 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def read(self, timeout):
        while b"\0" not in self.buf:
            r, _, _ = select.select([self.frm], [], [], timeout)
            if not r:
                return None
            chunk = os.read(self.frm, 1 << 20)
            if not chunk:
                return None
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=None):
        want = self.send(method, params, session)
        while True:
            msg = self.read(20)
            if msg is None:
                raise RuntimeError("no answer to " + method)
            if msg.get("id") == want:
                return msg.get("result", {})


def inflate(data):
    """The PNG's filtered rows: the zlib stream of its IDAT chunks inflated."""
    pos, chunks = 8, []
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            chunks.append(data[pos + 8:pos + 8 + n])
        pos += 12 + n
    return zlib.decompress(b"".join(chunks))


def png_bgra(data):
    """The BGRA rows of a PNG, decoded by ffmpeg."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "png_pipe", "-i", "-", "-f", "rawvideo",
                          "-pix_fmt", "bgra", "-"], input=data, capture_output=True).stdout
    return (out, W, H) if len(out) == W * H * 4 else (None, 0, 0)


def run_chromium(url, seconds):
    res = Result()
    to_r, to_w = os.pipe()
    from_r, from_w = os.pipe()
    profile = tempfile.mkdtemp(prefix="qv-bench-chromium-")
    start = time.monotonic()
    # fd 3 reads the protocol, fd 4 writes it. --no-sandbox: this container has no user namespaces.
    p = subprocess.Popen(
        ["chromium", "--headless=new", "--remote-debugging-pipe", "--no-sandbox", "--mute-audio",
         "--no-first-run", "--disable-extensions", "--hide-scrollbars", f"--user-data-dir={profile}",
         f"--window-size={W},{H}", "about:blank"],
        pass_fds=(3, 4), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=lambda: (os.dup2(to_r, 3), os.dup2(from_w, 4)))
    os.close(to_r); os.close(from_w)
    pipe = Pipe(p, to_w, from_r)
    try:
        targets = pipe.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        session = pipe.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        pipe.call("Emulation.setDefaultBackgroundColorOverride", {"color": {"r": 0, "g": 0, "b": 0, "a": 0}}, session)
        pipe.call("Emulation.setDeviceMetricsOverride", {"width": W, "height": H, "deviceScaleFactor": 1, "mobile": False}, session)
        pipe.call("Page.enable", {}, session)
        pipe.call("Runtime.enable", {}, session)
        pipe.call("Page.startScreencast", {"format": "png", "everyNthFrame": 1, "maxWidth": W, "maxHeight": H}, session)
        pipe.call("Page.navigate", {"url": url}, session)
        t0 = c0 = None
        decode = 0.0
        end = time.monotonic() + 20
        res.title = ""
        while time.monotonic() < end:
            msg = pipe.read(1)
            if msg is None:
                continue
            if msg.get("method") == "Runtime.consoleAPICalled":
                args = msg["params"]["args"]
                res.title = " ".join(str(a.get("value", "")) for a in args)
            if msg.get("method") != "Page.screencastFrame":
                continue
            prm = msg["params"]
            pipe.send("Page.screencastFrameAck", {"sessionId": prm["sessionId"]}, session)
            now = time.monotonic()
            if t0 is None:
                px, w, h = png_bgra(base64.b64decode(prm["data"]))
                if px is None:
                    continue
                inside, corner = bgra_check(px, w * 4, 4)
                if not bar_shown(inside, corner):
                    continue
                res.first = now - start
                res.alpha_ok = clear(corner)
                t0, c0 = now, cpu(tree(p.pid))
                end = now + seconds
                continue
            # What a host would spend to have the pixels: at least the PNG's inflation.
            d0 = time.thread_time()
            inflate(base64.b64decode(prm["data"]))
            decode += time.thread_time() - d0
            res.frames += 1
        if t0 is not None:
            res.seconds = time.monotonic() - t0
            res.cpu = cpu(tree(p.pid)) - c0 + decode
        if res.frames:
            res.note = f"PNG frames; {1000 * decode / res.frames:.1f} ms/f of it inflating them here"
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(profile, ignore_errors=True)
    return res


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "src", "html", "qv-html-host"))
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--engines", default="host,gtk,chromium")
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="qv-bench-pages-")
    for name, text in PAGES.items():
        with open(os.path.join(folder, name + ".html"), "w") as f:
            f.write(text)
    with open(os.path.join(folder, "m.js"), "w") as f:
        f.write("export const v = 'mapped';\n")
    port = serve(folder)
    base = f"http://127.0.0.1:{port}/"
    display_env, xvfb = dict(os.environ), None
    engines = args.engines.split(",")
    if "gtk" in engines and not os.environ.get("DISPLAY"):
        xvfb = subprocess.Popen(["Xvfb", ":93", "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        display_env["DISPLAY"] = ":93"
        time.sleep(1)
    print(f"{W}x{H} at {FPS} fps, {args.seconds:.0f} s a run, {os.cpu_count()} CPUs, load "
          + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    print(f"{'engine':9} {'page':9} {'fps':>7} {'cpu ms/f':>9} {'cpu %':>7} {'first ms':>8} {'alpha':>6}")
    try:
        for engine in engines:
            for page in ("static", "animated"):
                url = base + page + ".html"
                if engine == "host":
                    r = run_host(args.host, url, args.seconds)
                elif engine == "gtk":
                    r = run_gtk(url, args.seconds, display_env)
                else:
                    r = run_chromium(url, args.seconds)
                print(r.row(engine, page), flush=True)
        # Modules: the page reports through its console (the host) or its title (WebKitGTK, Chromium).
        for engine in engines:
            if engine == "host":
                r = run_host(args.host, base + "modules.html", 0)
                found = [m for m in r.messages if "modules" in m]
            elif engine == "gtk":
                r = run_gtk(base + "modules.html", 0, display_env)
                found = [getattr(r, "title", "")]
            else:
                r = run_chromium(base + "modules.html", 0)
                found = [getattr(r, "title", "")]
            print(f"{engine:9} modules: {found[0] if found else 'nothing reported'}", flush=True)
    finally:
        if xvfb:
            xvfb.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
