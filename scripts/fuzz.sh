#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs each for a bounded time from its seed corpus. QV_FUZZ_SECONDS sets the time
# per target (default 60). Fails when a target finds a crash or a broken property.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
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
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  mkdir -p "$work" "build-fuzz/artifacts/$t"
  echo "fuzz: $t for ${seconds}s"
  "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
    "$work" "fuzz/corpus/$t"
done
