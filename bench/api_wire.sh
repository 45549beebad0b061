#!/usr/bin/env bash
# The control API at the wire: the real `switcher` headless with its first-start production, and
# its TCP, HTTP and WebSocket APIs hammered by closed-loop clients (bench/api_wire.cpp), then a
# loopback echo server answering the same requests with replies of the same sizes, on the same
# cores, as the socket's own limit. CUT, TALLY and STATE at 1 and 16 clients each; the frames the
# production's loop skipped while the clients ran (its own log: every skip is logged).
#
#   bench/api_wire.sh                      # program on cores 10,11, clients on 12,13
#   QV_WIRE_SERVER_CORES=4,5 QV_WIRE_CLIENT_CORES=6,7 QV_WIRE_SECONDS=3 bench/api_wire.sh
# QV_WIRE_ECHO_BESIDE=1: the echo also runs beside the program, its production playing and its
# API idle ("echo-beside" lines): what sharing the cores with the production costs any server.
# QV_SWITCHER: the program (the build's by default); QV_WIRE_BIN: the client and echo.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib/switcher.sh
. "$root/bench/lib/switcher.sh"
wire=${QV_WIRE_BIN:-$root/build/bench/api_wire}
server_cores=${QV_WIRE_SERVER_CORES:-10,11}
client_cores=${QV_WIRE_CLIENT_CORES:-12,13}
secs=${QV_WIRE_SECONDS:-4}
protos=${QV_WIRE_PROTOS:-tcp http ws}
commands=${QV_WIRE_COMMANDS:-CUT TALLY STATE}
counts=${QV_WIRE_CLIENTS:-1 16}
work=$(mktemp -d)
pid=""
epid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$epid" ] && kill "$epid" 2>/dev/null; rm -rf "$work"' EXIT
# QV_WIRE_PORT_BASE: three ports from there (for a machine whose port ranges are shared out).
if [ -n "${QV_WIRE_PORT_BASE:-}" ]; then
  tcp_port=$QV_WIRE_PORT_BASE
  http_port=$((QV_WIRE_PORT_BASE + 1))
  echo_port=$((QV_WIRE_PORT_BASE + 2))
else
  tcp_port=$(qv_free_port)
  http_port=$(qv_free_port)
  echo_port=$(qv_free_port)
fi

# The loop's timing lines (one a second), without the engine's debug: that writes a line for
# every command, on the thread that serves it.
export SPDLOG_LEVEL=${SPDLOG_LEVEL:-info,qv_engine::timing=debug}
qv_start_switcher "$work" "$server_cores" \
  --http-port "$http_port" --osc-port 0 --tcp-port "$tcp_port" --api-bind 127.0.0.1

ask() { qv_ask "$tcp_port" "$*"; }
# In place once a command above Viewer is taken.
for _ in $(seq 1 120); do
  [ "$(ask PREVIEW 1)" = OK ] && break
  sleep 0.5
done
sleep 2
state_bytes=$(ask STATE | wc -c)
tally_bytes=$(ask TALLY | wc -c)
state_bytes=$((state_bytes - 1))
tally_bytes=$((tally_bytes - 1))

skips() { qv_skips "$work/log"; }
run() {  # port label
  local port=$1 label=$2
  for proto in $protos; do
    for command in $commands; do
      for n in $counts; do
        local p=$port
        [ "$label" = switcher ] && [ "$proto" != tcp ] && p=$http_port
        local s0 s1 out
        s0=$(skips)
        [ "$label" = switcher ] && { c0=$(thread_cpu); ct=$(date +%s.%N); }
        out=$(taskset -c "$client_cores" "$wire" client "$p" "$proto" "$command" "$n" "$secs" || true)
        s1=$(skips)
        if [ "$label" = switcher ]; then
          # The busiest threads in this case: whether the serving thread had its core.
          echo "$label $proto $command clients=$n $out skipped=$((s1 - s0)) cpu:$(echo "$c0" | thread_cpu_since "$ct" 4)"
        elif [ "$label" != echo ]; then
          echo "$label $proto $command clients=$n $out skipped=$((s1 - s0))"
        else
          echo "$label $proto $command clients=$n $out"
        fi
      done
    done
  done
}

echo "state_bytes=$state_bytes tally_bytes=$tally_bytes server_cores=$server_cores client_cores=$client_cores seconds=$secs"
# How the kernel schedules the program's threads: name:nice:policy (0 normal, 3 batch), counted.
threads() {
  local t stat rest
  for t in /proc/"$pid"/task/*; do
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    # shellcheck disable=SC2086 # the fields, split
    set -- $rest
    echo "$(tr ' ' _ <"$t/comm"):${17}:${39}"
  done | sed 's/^\(syn:\|src:\)[^:]*/\1*/' | sort | uniq -c | awk '{printf " %s%s", $2, ($1 > 1 ? "x" $1 : "")}'
}
# Each thread name's user+system clock ticks, summed over its threads.
thread_cpu() {
  local t stat rest
  for t in /proc/"$pid"/task/*; do
    stat=$(cat "$t/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    # shellcheck disable=SC2086 # the fields, split
    set -- $rest
    echo "$(tr ' ' _ <"$t/comm") $((${12} + ${13}))"
  done | sed 's/^\(syn:\|src:\)[^ ]*/\1*/' | awk '{ a[$1] += $2 } END { for (k in a) print k, a[k] }' | sort
}
# Reads the ticks before on stdin; prints the busiest names since then (12, or as many as asked).
thread_cpu_since() {
  local hz secs top=${2:-12}
  hz=$(getconf CLK_TCK)
  secs=$(echo "$(date +%s.%N) - $1" | bc)
  join -a2 - <(thread_cpu) | awk -v hz="$hz" -v s="$secs" \
    '{ d = (NF == 3 ? $3 - $2 : $2); if (d > 0) printf "%s %.1f\n", $1, 100 * d / hz / s }' |
    sort -k2 -n -r | head -"$top" | awk '{ printf " %s=%s", $1, $2 }'
}
echo "threads:$(threads)"
echo "load before: $(uptime)"
s0=$(skips)
sleep "$secs"
echo "switcher idle seconds=$secs skipped=$(($(skips) - s0))"
cpu0=$(thread_cpu)
t0=$(date +%s.%N)
lines0=$(wc -l <"$work/log")
run "$tcp_port" switcher
echo "thread_cpu (% of a core while the clients ran):$(echo "$cpu0" | thread_cpu_since "$t0")"
echo "load: $(uptime)"
if [ -n "${QV_WIRE_ECHO_BESIDE:-}" ]; then
  taskset -c "$server_cores" "$wire" echo "$echo_port" "$state_bytes" "$tally_bytes" &
  epid=$!
  sleep 0.3
  run "$echo_port" echo-beside
  kill "$epid"
  wait "$epid" 2>/dev/null || true
  epid=""
fi
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
pid=""
totals=$(grep -o 'engine stopped rendered=[0-9]* dropped=[0-9]*' "$work/log" | tail -1 || true)
echo "switcher: $totals skipped_in_log=$(skips)"
# The loop's wake-up lateness while the clients ran, from its timing lines: the worst second's.
tail -n +"$((lines0 + 1))" "$work/log" | grep -o 'late_mean_us=[0-9.]* late_p99_us=[0-9]* late_max_us=[0-9]*' |
  awk -F'[= ]' '{ m += $2; n++; if ($4 > p) p = $4; if ($6 > x) x = $6 }
    END { if (n) printf "late: seconds=%d mean_us=%.1f worst_p99_us=%d worst_max_us=%d\n", n, m / n, p, x }' || true

taskset -c "$server_cores" "$wire" echo "$echo_port" "$state_bytes" "$tally_bytes" &
epid=$!
sleep 0.3
run "$echo_port" echo
echo "load after: $(uptime)"
