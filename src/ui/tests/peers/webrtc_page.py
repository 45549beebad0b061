#!/usr/bin/env python3
"""Serves a WebRTC page on its own loopback port (an origin of its own) and opens it in Debian's
chromium, headless, with a fake camera and microphone.

Usage: webrtc_page.py PROFILE_DIR MODE URL TOKEN
  MODE whip: the page sends its camera and microphone to the WHIP endpoint URL;
  MODE whep: the page plays what the WHEP endpoint URL sends and counts its video frames.
Every report of the page comes out as one JSON line on stdout; the page and the browser end when
stdin closes.
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import urllib.parse

PAGE = r"""<!DOCTYPE html><html><body><video id="v" muted autoplay playsinline></video><script>
const q = new URLSearchParams(location.search);
const report = (o) => fetch('/report', {method: 'POST', body: JSON.stringify(o)});
const gathered = (pc) => new Promise((done) => {
  if (pc.iceGatheringState === 'complete') return done();
  pc.addEventListener('icegatheringstatechange', () => {
    if (pc.iceGatheringState === 'complete') done();
  });
});
async function exchange(pc) {
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  const res = await fetch(q.get('url'), {method: 'POST', body: pc.localDescription.sdp,
    headers: {'Content-Type': 'application/sdp', 'Authorization': 'Bearer ' + q.get('token')}});
  await report({step: 'answer', status: res.status});
  if (!res.ok) return;
  await pc.setRemoteDescription({type: 'answer', sdp: await res.text()});
}
async function run() {
  const pc = new RTCPeerConnection();
  pc.addEventListener('connectionstatechange', () =>
    report({step: 'state', state: pc.connectionState}));
  if (q.get('mode') === 'whip') {
    const media = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
    for (const t of media.getTracks()) pc.addTransceiver(t, {direction: 'sendonly'});
  } else {
    pc.addTransceiver('video', {direction: 'recvonly'});
    pc.addTransceiver('audio', {direction: 'recvonly'});
    const v = document.getElementById('v');
    pc.addEventListener('track', (e) => {
      if (e.track.kind !== 'video') return;
      v.srcObject = new MediaStream([e.track]);
      let frames = 0;
      const counted = (now, meta) => {
        frames += 1;
        if (frames % 25 === 0)
          report({step: 'frames', frames, width: meta.width, height: meta.height});
        v.requestVideoFrameCallback(counted);
      };
      v.requestVideoFrameCallback(counted);
    });
  }
  await exchange(pc);
}
run().catch((e) => report({step: 'error', error: String(e)}));
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        line = self.rfile.read(length).decode()
        print(line, flush=True)
        self.send_response(204)
        self.end_headers()


def main(profile, mode, url, token):
    browser = shutil.which("chromium")
    if not browser:
        print(json.dumps({"step": "error", "error": "no chromium"}), flush=True)
        return 1
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = "http://127.0.0.1:{}/?{}".format(
        server.server_address[1], urllib.parse.urlencode({"mode": mode, "url": url, "token": token}))
    flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
             "--autoplay-policy=no-user-gesture-required",
             # Host candidates as addresses, not mDNS names the other side can't look up.
             "--disable-features=WebRtcHideLocalIpsWithMdns",
             "--remote-debugging-port=0"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    # Its lock folder in the profile, which goes with it, not in /tmp.
    proc = subprocess.Popen([browser] + flags + [page], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=profile))
    try:
        sys.stdin.read()
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
