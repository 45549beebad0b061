#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# Depend mode: a miss compiles once, and the headers it read come from the compile's own -MD
# list, where by default ccache first ran the preprocessor over every file as well (a cold
# build's compiles took 2 % more CPU).
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# The ui's precompiled headers: ccache takes their compiles only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
jobs=${QV_JOBS:-$(nproc)}
# One target in the folder as it is configured, with the cache's settings above (scripts/test.sh
# builds the benchmarks so beside its tests, which a new configure would disturb).
if [ -n "${QV_BUILD_ONLY:-}" ]; then
  exec cmake --build build --parallel "$jobs" --target "$QV_BUILD_ONLY"
fi
cmake -S . -B build -G Ninja "$@"
# The log stays beside the build, so a failed run can show its errors last (.ci/run).
cmake --build build --parallel "$jobs" 2>&1 | tee build/last-build.log
# The benchmarks last, unless the caller builds them itself (scripts/test.sh, beside its tests).
if [ -z "${QV_BENCHES_LATER:-}" ] && grep -q '^build benches: ' build/build.ninja; then
  cmake --build build --parallel "$jobs" --target benches 2>&1 | tee -a build/last-build.log
fi
