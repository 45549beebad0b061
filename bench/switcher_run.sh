#!/usr/bin/env bash
# The real `switcher` program, headless (offscreen Qt, no sound), as a user runs it: with its
# first-start production (fresh folders), or with the production file given, and one output
# added over its TCP control port (a recording of the programme by default), for
# QV_BENCH_SECONDS (60 by default) after a 5 s start. Prints the loop's ticks a second and the
# frames it skipped (from its own log: every skip is logged, and its clean stop logs its totals),
# the frames it skipped in the start before that window, with the second of the last of them,
# the frames skipped from the output's asking until a second after it started,
# the process's CPU time a tick (all its threads; its page-host children apart) and how much of it
# the software renderer's threads took, its peak RSS and its children's, the children's CPU (in
# cores), and the frames of the recording by ffprobe against the frames of its span.
#
#   bench/switcher_run.sh                                  # first-start production, 1080p50
#   taskset -c 0-3 bench/switcher_run.sh show.tzlproj      # a production of one's own
#   QV_BENCH_OUTPUT='st2110:239.1.1.1:5004' bench/switcher_run.sh
#   QV_BENCH_OUTPUT=none bench/switcher_run.sh
#   bench/switcher_run.sh --show                           # the show, set up below
# QV_BENCH_ARGS: more arguments for the program (input specs among them). QV_BENCH_SETUP: control
# lines (";" between them) sent before the run; QV_BENCH_EVERY: one sent every two seconds of it.
# QV_SWITCHER: the program (the build's by default); QV_BENCH_PORT: its TCP control port (a free
# one by default). QV_BENCH_RECORD_EXT: mkv (H.264), mov (ProRes) or mxf (DNxHR) for the recording.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib/switcher.sh
. "$root/bench/lib/switcher.sh"
secs=${QV_BENCH_SECONDS:-60}
production=${1:-}
templates=$root/templates
if [ "$production" = --show ]; then
  # Eight NV12 cameras, four page graphics, the name strap on super 1, camera 3 as a picture in
  # picture on super 2, and a 1 s MIX every 2 s.
  production=
  QV_BENCH_ARGS="$(printf 'syn:nv12:50 %.0s' 1 2 3 4 5 6 7 8) html:$templates/clock-bug.html \
html:$templates/headline.html html:$templates/name-strap.html ograf:$templates/ograf/title/title.ograf.json"
  QV_BENCH_SETUP=${QV_BENCH_SETUP:-"SUPER 1 SOURCE 11;SUPER 1 ON;SUPER 2 SOURCE 3;SUPER 2 PIP br;SUPER 2 ON;TRANSITION mix 50"}
  QV_BENCH_EVERY=${QV_BENCH_EVERY:-AUTO}
  show=1
fi
work=$(mktemp -d)
every=
trap 'kill "$pid" $every 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/cfg" "$work/state"
# An ST 2110 output is a Labs feature: switched on for the run.
case "${QV_BENCH_OUTPUT:-}" in st2110:*) echo '{"labs": {"st2110": true}}' >"$work/cfg/switcher.json" ;; esac
port=${QV_BENCH_PORT:-$(qv_free_port)}
args=(--http-port 0 --osc-port 0 --tcp-port "$port" --api-bind 127.0.0.1)
# The program removes a file it resumes once its show is in the auto-save: it gets a copy.
if [ -n "$production" ]; then
  cp "$production" "$work/"
  args+=(--resume "$work/$(basename "$production")")
fi
# shellcheck disable=SC2206
[ -n "${QV_BENCH_ARGS:-}" ] && args+=($QV_BENCH_ARGS)

# Pinned by the caller's taskset, if any.
qv_start_switcher "$work" "" "${args[@]}"
ask() { qv_ask "$port" "$1"; }

ext=${QV_BENCH_RECORD_EXT:-mkv}
output=${QV_BENCH_OUTPUT:-$work/bench.$ext}
sleep 5
if [ -n "${QV_BENCH_SETUP:-}" ]; then
  IFS=';' read -ra lines <<<"$QV_BENCH_SETUP"
  for l in "${lines[@]}"; do echo "$l: $(ask "$l")" >&2; done
fi
# The log's lines before the output is asked for: its start's skips are those after them.
asked_at=$(wc -l <"$work/log")
[ "$output" != none ] && echo "output: $(ask "OUTPUT program $output")" >&2
if [ -n "${QV_BENCH_EVERY:-}" ]; then
  (while sleep 2; do ask "$QV_BENCH_EVERY" >/dev/null || true; done) &
  every=$!
fi
skips() { qv_skips "$work/log"; }
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# The CPU time (utime + stime) of each /proc/.../stat file given whose name matches `match`, summed;
# one reader for them all: a fork a thread starves on two busy cores (seconds a snapshot).
stat_cpu() {
  local match=$1
  shift
  [ $# -gt 0 ] || {
    echo 0
    return
  }
  cat "$@" 2>/dev/null | awk -v m="$match" '$0 ~ "\\(" m { sub(/.*\) /, ""); s += $12 + $13 } END { print s + 0 }'
}
# The software renderer's threads' CPU time (the GL work of the process).
gl_cpu() { stat_cpu llvmpipe /proc/"$pid"/task/*/stat; }
# The processes below the program (the page hosts and their browsers), from one listing.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ kids[$2] = kids[$2] " " $1 }
    END { n = split(kids[root], q, " ")
          for (i = 1; i <= n; i++) { print q[i]; m = split(kids[q[i]], more, " "); for (j = 1; j <= m; j++) q[++n] = more[j] } }'
}
children_cpu() {
  local d files=()
  for d in $(descendants "$pid"); do files+=("/proc/$d/stat"); done
  stat_cpu "" "${files[@]}"
}
children_rss() {
  local kb=0
  for c in $(pgrep -P "$pid" || true); do
    kb=$((kb + $(awk '/VmRSS/ { print $2 }' "/proc/$c/status" 2>/dev/null || echo 0)))
  done
  echo $kb
}
load=$(cut -d' ' -f1 /proc/loadavg)
# The program's own counts next to the sleep, so that they span the same seconds as the ticks.
k0=$(children_cpu)
g0=$(gl_cpu)
s0=$(skips)
c0=$(cpu)
sleep "$secs"
c1=$(cpu)
s1=$(skips)
g1=$(gl_cpu)
k1=$(children_cpu)
peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
kids=$(children_rss)
[ -n "$every" ] && kill "$every" 2>/dev/null
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
rate=$(grep -o 'engine started format=[^ ]*' "$work/log" | head -1 | grep -o '[0-9]*$')
rate=${rate:-50}
skipped=$((s1 - s0))
ticks=$((secs * rate - skipped))
cpu_ms=$(awk -v d=$((c1 - c0)) -v hz="$hz" -v t="$ticks" 'BEGIN { printf "%.1f", d * 1000 / hz / t }')
gl_cores=$(awk -v d=$((g1 - g0)) -v hz="$hz" -v s="$secs" 'BEGIN { printf "%.2f", d / hz / s }')
kid_cores=$(awk -v d=$((k1 - k0)) -v hz="$hz" -v s="$secs" 'BEGIN { printf "%.2f", d / hz / s }')
gl_share=$(awk -v g=$((g1 - g0)) -v c=$((c1 - c0)) 'BEGIN { printf "%.0f", (c > 0 ? 100 * g / c : 0) }')
totals=$(grep -o 'engine stopped rendered=[0-9]* dropped=[0-9]*\( textures_made_in_tick=[0-9]*\)\?' "$work/log" | tail -1 || true)
frames="-"
if [ -f "$output" ]; then
  frames=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$output" |
    sort -g | awk -v r="$rate" 'NR == 1 { f = $1 } { l = $1; n++ }
      END { printf "%d of %d", n, (l - f) * r + 1.5 }')
fi
label=${production:-first-start production}
[ -n "${show:-}" ] && label="show (8 NV12, 4 pages, PiP, MIX every 2 s)"
# The start's skips: those logged before the window, and when the last of them fell after the
# engine started.
startup=$(awk -v n="$s0" '
  function secs(t) { split(substr(t, 12), p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
  /engine started format=/ && !t0 { t0 = secs($1) }
  /dropping frames frame=/ && seen < n { split($NF, k, "="); seen += k[2]; last = secs($1) - t0 }
  END { printf "startup_skipped=%d startup_last_skip_s=%.2f", seen, (seen ? last : 0) }' "$work/log")
# The output's start: frames skipped from its asking until 1 s after "output started".
out_start=$(awk -v from="$asked_at" '
  function secs(t) { split(substr(t, 12), p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
  NR <= from { next }
  /output started output=/ && !t0 { t0 = secs($1) }
  t0 && secs($1) > t0 + 1 { exit }
  /dropping frames frame=/ { split($NF, k, "="); n += k[2] }
  END { printf "output_start_skipped=%d", n }' "$work/log")
echo "switcher $label (${output##*.}): $startup $out_start ticks_per_s=$(awk -v t=$ticks -v s="$secs" 'BEGIN { printf "%.2f", t / s }')" \
  "skipped=$skipped cpu_per_tick_ms=$cpu_ms llvmpipe_cores=$gl_cores llvmpipe_share_pct=$gl_share" \
  "recording_frames=\"$frames\" peak_rss_mb=$((peak / 1024))" \
  "children_rss_mb=$((kids / 1024)) children_cores=$kid_cores load_1min=$load ($totals)"
