#!/usr/bin/env python3
"""Where the real `switcher` program's memory goes, and what a recording's start adds to it.

Runs the program headless with its first-start production (or a production file, or --show as
bench/switcher_run.sh sets it up), reads /proc/PID/smaps every 100 ms, starts a recording of the
programme over the TCP control port after 5 s and goes on for QV_BENCH_SECONDS (30 by default).
Prints the resident memory by share (the allocator's main heap, other anonymous memory, shared
libraries, the program's own file, the rest) just before the recording and at the run's peak,
and the libraries the recording brought in. Pin it with taskset; children are not counted.

  taskset -c 0-3 bench/switcher_memory.py
  taskset -c 0-3 bench/switcher_memory.py --show
  QV_SWITCHER=/other/build/src/ui/switcher bench/switcher_memory.py show.tzlproj
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$")
SHARES = ["main heap", "anonymous", "libraries", "program", "other"]


def share_of(name, program):
    if name == "[heap]":
        return "main heap"
    if not name or name.startswith("[anon"):
        return "anonymous"
    if name == program:
        return "program"
    if ".so" in os.path.basename(name):
        return "libraries"
    return "other"


def sample(pid, program):
    """Resident kB by share, and by library, of the process now."""
    shares = dict.fromkeys(SHARES, 0)
    libs = {}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                name = m.group(1).strip()
                continue
            if line.startswith("Rss:"):
                kb = int(line.split()[1])
                share = share_of(name, program)
                shares[share] += kb
                if share == "libraries":
                    libs[name] = libs.get(name, 0) + kb
    return shares, libs


def ask(port, line):
    end = time.time() + 60
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            break
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.2)
    with s:
        s.sendall((line + "\n").encode())
        return s.makefile().readline().rstrip("\r\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def mb(kb):
    return f"{kb / 1024:.0f}"


def main():
    secs = float(os.environ.get("QV_BENCH_SECONDS", "30"))
    program = os.environ.get("QV_SWITCHER", os.path.join(ROOT, "build/src/ui/switcher"))
    production = sys.argv[1] if len(sys.argv) > 1 else ""
    work = tempfile.mkdtemp(prefix="qv-memory-")
    port = free_port()
    args = [program, "--http-port", "0", "--osc-port", "0", "--tcp-port", str(port),
            "--api-bind", "127.0.0.1"]
    setup = []
    if production == "--show":
        templates = os.path.join(ROOT, "templates")
        args += ["syn:nv12:50"] * 8 + [
            f"html:{templates}/clock-bug.html", f"html:{templates}/headline.html",
            f"html:{templates}/name-strap.html",
            f"ograf:{templates}/ograf/title/title.ograf.json"]
        setup = ["SUPER 1 SOURCE 11", "SUPER 1 ON", "SUPER 2 SOURCE 3", "SUPER 2 PIP br",
                 "SUPER 2 ON"]
    for d in ("cfg", "state"):
        os.makedirs(os.path.join(work, d))
    if production and production != "--show":
        # The program removes a file it resumes once its show is in the auto-save.
        args += ["--resume", shutil.copy(production, work)]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QV_AUDIO_SINK="none",
               QV_CONFIG_DIR=os.path.join(work, "cfg"), QV_STATE_DIR=os.path.join(work, "state"),
               QV_RELEASES_URL="http://127.0.0.1:9/releases.json")
    with open(os.path.join(work, "log"), "w") as log:
        proc = subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT)
    exe = os.path.realpath(program)
    try:
        time.sleep(5)
        for line in setup:
            ask(port, line)
        before, libs_before = sample(proc.pid, exe)
        for _ in range(60):
            answer = ask(port, f"OUTPUT program {os.path.join(work, 'memory.mkv')}")
            if "still opening" not in answer:
                break
            time.sleep(0.5)
        if not answer.startswith("OK"):
            sys.exit(f"switcher_memory: the recording did not start: {answer}")
        peak, peak_total, libs_peak = before, sum(before.values()), libs_before
        end = time.time() + secs
        while time.time() < end:
            now, libs = sample(proc.pid, exe)
            if sum(now.values()) > peak_total:
                peak, peak_total, libs_peak = now, sum(now.values()), libs
            time.sleep(0.1)
        with open(f"/proc/{proc.pid}/status") as f:
            hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)
    new = {k: v for k, v in libs_peak.items() if k not in libs_before}
    label = production or "first-start production"
    print(f"switcher memory, {label}, recording for {secs:.0f} s: "
          f"before_mb={mb(sum(before.values()))} peak_sampled_mb={mb(peak_total)} "
          f"peak_hwm_mb={mb(hwm)}")
    print(f"{'share':<12} {'before':>7} {'peak':>7} {'added':>7}  (MB)")
    for s in SHARES:
        print(f"{s:<12} {mb(before[s]):>7} {mb(peak[s]):>7} {mb(peak[s] - before[s]):>7}")
    print(f"libraries the recording brought in: {len(new)}, {mb(sum(new.values()))} MB; largest:",
          ", ".join(f"{os.path.basename(k)} {v / 1024:.1f}"
                    for k, v in sorted(new.items(), key=lambda x: -x[1])[:6]))


if __name__ == "__main__":
    main()
