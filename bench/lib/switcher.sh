# shellcheck shell=bash
# The real `switcher` program started headless for a bench, as a user runs it, and spoken to over
# its TCP control port. Sourced by the bench scripts; `root` is the repository's top.

bin=${QV_SWITCHER:-$root/build/src/ui/switcher}

# A free TCP port on loopback.
qv_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# qv_start_switcher WORK CORES ARGS...: the program with fresh folders under WORK, offscreen and
# without sound, its log in WORK/log, on CORES (taskset's list; "" for any); its pid in `pid`.
qv_start_switcher() {
  local work=$1 cores=$2
  shift 2
  mkdir -p "$work/cfg" "$work/state"
  local pin=()
  [ -n "$cores" ] && pin=(taskset -c "$cores")
  QT_QPA_PLATFORM=offscreen QV_AUDIO_SINK=none QV_CONFIG_DIR="$work/cfg" \
    QV_STATE_DIR="$work/state" QV_RELEASES_URL=http://127.0.0.1:9/releases.json \
    "${pin[@]}" "$bin" "$@" >"$work/log" 2>&1 &
  # shellcheck disable=SC2034 # read by the caller
  pid=$!
}

# qv_ask PORT LINE: the program's one-line answer to LINE, once its port takes connections.
qv_ask() {
  python3 - "$1" "$2" <<'PY'
import socket, sys, time
end = time.time() + 60
while True:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
        break
    except OSError:
        if time.time() > end: raise
        time.sleep(0.2)
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().rstrip("\r\n"))
PY
}

# qv_skips LOG: the frames the loop skipped so far (every skip is logged).
qv_skips() {
  { grep -o 'dropping frames frame=[0-9]* skipped=[0-9]*' "$1" | awk -F= '{ s += $3 } END { print s + 0 }'; } || true
}
