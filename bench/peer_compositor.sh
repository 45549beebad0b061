#!/usr/bin/env bash
# GStreamer's CPU `compositor` doing the work of engine_render_bench's BM_Production1080p50, as the
# peer to compare with: 8 NV12 inputs at 1080p50, a programme (input 1) and a preview (input 2),
# a 4x4 multiview (preview, programme, the 8 inputs, 6 empty cells), and three captures converted
# to BGRA (multiview), UYVY (programme) and NV12 (preview) into fake sinks.
#
# Each input is one still NV12 frame repeated live at the rate (imagefreeze), as the bench's
# feeders repeat one shared frame: neither side pays for making pictures. Prints the graph's CPU
# time per output frame (all its threads, from /proc) over QV_BENCH_SECONDS (10 by default) after
# a 3 s warm-up, the frames the programme capture delivered per second, and the load average.
#
#   bench/peer_compositor.sh            # the whole machine
#   taskset -c 0,1 bench/peer_compositor.sh
set -euo pipefail

secs=${QV_BENCH_SECONDS:-10}
w=1920
h=1080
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
graph+=" in0. ! queue ! prog."
graph+=" in1. ! queue ! prev."
graph+=" mt. ! queue ! videoconvert ! video/x-raw,format=BGRA ! fakesink sync=false"
graph+=" pt. ! queue ! videoconvert ! video/x-raw,format=UYVY"
graph+=" ! fpsdisplaysink name=rate video-sink=fakesink text-overlay=false sync=false"
graph+=" vt. ! queue ! videoconvert ! video/x-raw,format=NV12 ! fakesink sync=false"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086  # the graph is words for gst-launch
gst-launch-1.0 -v $graph >"$log" 2>&1 &
pid=$!
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleep 3
load=$(cut -d' ' -f1 /proc/loadavg)
t0=$(ticks)
sleep "$secs"
t1=$(ticks)
kill -INT "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

hz=$(getconf CLK_TCK)
frames=$((secs * rate))
cpu_ms=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v f="$frames" 'BEGIN { printf "%.1f", d * 1000 / hz / f }')
fps=$(grep -o 'average: [0-9.]*' "$log" | tail -1 | cut -d' ' -f2)
echo "peer compositor: cpu_per_frame_ms=$cpu_ms programme_capture_fps=${fps:-?} load_1min=$load"
