#!/usr/bin/env bash
# Builds the engine's and the HTTP layer's tests with ThreadSanitizer into build-tsan/ and runs
# them (ctest -L 'engine|net'); with --build-only, only builds them.
# Fails on any data race or lock-order inversion that a test provokes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# ccache's depend mode, as scripts/build.sh says.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
jobs=${QV_JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON \
  -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF -DQV_BUILD_FUZZ=OFF
# Each module's tests are one executable (the engine's running-loop tests a second one), and
# each peer test or file with its own main() one of its own.
targets=(engine_tests engine_loop_tests net_tests)
for module in engine net; do
  for t in src/$module/tests/*_test.cpp; do
    stem=$(basename "$t" .cpp)
    if [[ $stem == *_peer_test ]] || grep -q '^int main(' "$t"; then
      targets+=("${module}_$stem")
    fi
  done
done
cmake --build build-tsan --parallel "$jobs" --target "${targets[@]}"
[ "${1:-}" = --build-only ] && exit 0
export QV_AUDIO_SINK=none
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# ThreadSanitizer needs a narrower address-space randomisation than recent kernels give.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
# Half the cores, and at least six: these tests mostly wait for their loops' ticks; on two cores
# four at once kept 1.6 of them busy (210-216 s), six 1.8 (172-173 s).
"${run[@]}" ctest --test-dir build-tsan -L 'engine|net' --output-on-failure --timeout 600 \
  --parallel "$(( jobs > 12 ? jobs / 2 : 6 ))"
