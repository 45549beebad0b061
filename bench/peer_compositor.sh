#!/usr/bin/env bash
# GStreamer's CPU `compositor` doing the work of engine_render_bench's BM_Production1080p50, as the
# peer to compare with: 8 NV12 inputs at 1080p50, a programme (input 1) and a preview (input 2),
# a 4x4 multiview (preview, programme, the 8 inputs, 6 empty cells), and three captures converted
# to BGRA (multiview), UYVY (programme) and NV12 (preview) into fake sinks.
#
# Each input is one still NV12 frame repeated live at the rate (imagefreeze), as the bench's
# feeders repeat one shared frame: neither side pays for making pictures. Prints the graph's CPU
# time (all its threads, from /proc) over QV_BENCH_SECONDS (10 by default) after a 3 s warm-up,
# per output frame of the rate and per frame the programme capture delivered, the frames it
# delivered per second, and the load average.
#
# With "show" the graph does the work of BM_Show1080p50 on top: the programme cross-fades input 2
# over input 1 (at alpha 0.5 on every frame, where the bench mixes for 1 s in every 2: the
# peer's cost of a mix, all the time), and programme and preview both carry a full-frame BGRA
# graphics picture at 80 % alpha (the lower third's super) and input 3 scaled to 0.3 (the
# picture-in-picture). QV_PEER_SIZE=1280x720 runs it at 720p.
#
#   bench/peer_compositor.sh            # the whole machine
#   taskset -c 0,1 bench/peer_compositor.sh
#   taskset -c 0-3 bench/peer_compositor.sh show
set -euo pipefail

secs=${QV_BENCH_SECONDS:-10}
show=${1:-}
size=${QV_PEER_SIZE:-1920x1080}
w=${size%x*}
h=${size#*x}
rate=50
cw=$((w / 4))
ch=$((h / 4))
caps="width=$w,height=$h,framerate=$rate/1"

graph="compositor name=prog ! video/x-raw,$caps ! tee name=pt"
graph+=" compositor name=prev ! video/x-raw,$caps ! tee name=vt"
mv="compositor name=mv background=black"
# Cells in reading order: preview, programme, then the inputs.
for cell in $(seq 0 9); do
  mv+=" sink_$cell::xpos=$(((cell % 4) * cw)) sink_$cell::ypos=$(((cell / 4) * ch))"
  mv+=" sink_$cell::width=$cw sink_$cell::height=$ch"
done
graph+=" $mv ! video/x-raw,$caps ! tee name=mt"
graph+=" vt. ! queue ! mv.sink_0"
graph+=" pt. ! queue ! mv.sink_1"
for i in $(seq 0 7); do
  graph+=" videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=NV12,$caps"
  graph+=" ! imagefreeze is-live=true ! tee name=in$i"
  graph+=" in$i. ! queue ! mv.sink_$((i + 2))"
done
if [ "$show" = show ]; then
  pw=$((w * 3 / 10))
  ph=$((h * 3 / 10))
  pip="::xpos=$((w * 8 / 10 - pw / 2))::ypos=$((h * 22 / 100 - ph / 2))::width=$pw::height=$ph"
  graph+=" videotestsrc num-buffers=1 pattern=ball ! video/x-raw,format=BGRA,$caps"
  graph+=" ! alpha alpha=0.8 ! imagefreeze is-live=true ! tee name=gfx"
  graph+=" in0. ! queue ! prog.sink_0 in1. ! queue ! prog.sink_1"
  graph+=" gfx. ! queue ! prog.sink_2 in2. ! queue ! prog.sink_3"
  graph+=" in1. ! queue ! prev.sink_0 gfx. ! queue ! prev.sink_1 in2. ! queue ! prev.sink_2"
  graph=${graph/compositor name=prog/compositor name=prog sink_1::alpha=0.5 ${pip//::/ sink_3::}}
  graph=${graph/compositor name=prev/compositor name=prev ${pip//::/ sink_2::}}
else
  graph+=" in0. ! queue ! prog."
  graph+=" in1. ! queue ! prev."
fi
graph+=" mt. ! queue ! videoconvert ! video/x-raw,format=BGRA ! fakesink sync=false"
graph+=" pt. ! queue ! videoconvert ! video/x-raw,format=UYVY"
graph+=" ! fpsdisplaysink name=rate video-sink=fakesink text-overlay=false sync=false"
graph+=" vt. ! queue ! videoconvert ! video/x-raw,format=NV12 ! fakesink sync=false"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086  # the graph is words for gst-launch
gst-launch-1.0 -v $graph >"$log" 2>&1 &
pid=$!
# Why there is no figure, with the end of gst-launch's own log.
fail() {
  echo "peer compositor: $1; the end of gst-launch's log:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
ticks() {
  [ -r "/proc/$pid/stat" ] || fail "gst-launch-1.0 ended before the measurement did"
  awk '{ print $14 + $15 }' "/proc/$pid/stat"
}
sleep 3
load=$(cut -d' ' -f1 /proc/loadavg)
t0=$(ticks)
sleep "$secs"
t1=$(ticks)
# A live graph of freezes may hang in its own shutdown after SIGINT: the figures are taken
# already, so it gets a few seconds and then SIGKILL, and the script never waits on it for good.
kill -INT "$pid" 2>/dev/null || true
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "peer compositor: gst-launch-1.0 did not stop on SIGINT; killed" >&2
  kill -KILL "$pid" 2>/dev/null || true
fi
wait "$pid" 2>/dev/null || true

hz=$(getconf CLK_TCK)
frames=$((secs * rate))
cpu_ms=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v f="$frames" 'BEGIN { printf "%.1f", d * 1000 / hz / f }')
fps=$(grep -o 'average: [0-9.]*' "$log" | tail -1 | cut -d' ' -f2 || true)
[ -n "$fps" ] || fail "the programme capture reported no frame rate (fpsdisplaysink's average)"
# Per frame the programme delivered, as the bench's CPU per tick is per tick rendered.
delivered_ms=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v fps="$fps" -v s="$secs" \
  'BEGIN { if (fps > 0) printf "%.1f", d * 1000 / hz / (fps * s); else printf "?" }')
echo "peer compositor${show:+ ($show)} ${w}x$h: cpu_per_frame_ms=$cpu_ms" \
  "cpu_per_delivered_frame_ms=$delivered_ms programme_capture_fps=$fps load_1min=$load"
