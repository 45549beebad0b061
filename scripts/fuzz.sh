#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs each for a bounded time from its seed corpus, QV_JOBS of them at once
# (default: one a core). QV_FUZZ_SECONDS sets the time per target (default 60). Fails when a
# target finds a crash or a broken property. With --build-only, only builds them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# ccache's depend mode, as scripts/build.sh says.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
seconds=${QV_FUZZ_SECONDS:-60}
jobs=${QV_JOBS:-$(nproc)}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
flags="$flags -isystem $root/fuzz/compat"
cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
targets=(common_json api_parse net_sdp sources_sdp)
cmake --build build-fuzz --parallel "$jobs" --target "${targets[@]/%/_fuzz}"
[ "${1:-}" = --build-only ] && exit 0
# The targets run side by side, `jobs` at a time, each on a core of its own for the same time as
# alone; each one's output is shown whole when it ends.
mkdir -p build-fuzz/logs
declare -A names=()
status=0
finish() {
  local done="" rc=0
  wait -n -p done || rc=$?
  local t=${names[$done]}
  unset "names[$done]"
  echo "fuzz: $t ended:"
  cat "build-fuzz/logs/$t.log"
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $t failed (exit $rc)"
    status=1
  fi
}
for t in "${targets[@]}"; do
  while [ "${#names[@]}" -ge "$jobs" ]; do finish; done
  work="build-fuzz/corpus/$t"
  mkdir -p "$work" "build-fuzz/artifacts/$t"
  echo "fuzz: $t for ${seconds}s"
  "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
    "$work" "fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1 &
  names[$!]=$t
done
while [ "${#names[@]}" -gt 0 ]; do finish; done
exit "$status"
