#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the whole test suite headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
QV_BENCHES_LATER=1 bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export QV_AUDIO_SINK=none
jobs=${QV_JOBS:-$(nproc)}
# Two tests more than the cores: many wait on their peers or on real time more than they run, so
# that on two cores, two at a time left them 40-65 % idle for the suite's first ten minutes.
# More is slower there: four at a time keep the two cores 1.87 busy, and six doubled the window
# tests' times (the suite 1245 s against 1074) and failed a timer test on its first run.
test_jobs=$((jobs + 2))
tmp=build/Testing/Temporary
second=build/Testing/passed-on-second-run.log
rm -f "$second" "$tmp/LastTestsFailed.log"
status=0
# The benchmarks build beside the suite at the lowest priority, on the cores its tests leave idle
# while they wait on their peers; four compiles at most, for memory.
benches=""
if grep -q '^build benches: ' build/build.ninja; then
  nice -n 19 env QV_JOBS=$(( jobs < 4 ? jobs : 4 )) QV_BUILD_ONLY=benches bash scripts/build.sh \
    >build/benches-build.log 2>&1 &
  benches=$!
fi
ctest --test-dir build --output-on-failure --parallel "$test_jobs" --timeout 300 "$@" || status=$?
# A test that failed runs once more, alone, so that one lost to the load of the others does not
# end the run; but each one that needed it is named, since it is a fault in the test or the code.
# More than a few failures is a broken build or change, not load: no second run then.
if [ "$status" -ne 0 ] && [ -s "$tmp/LastTestsFailed.log" ] &&
  [ "$(wc -l <"$tmp/LastTestsFailed.log")" -le 20 ]; then
  cp "$tmp/LastTestsFailed.log" "$tmp/FirstRunFailed.log"
  status=0
  ctest --test-dir build --output-on-failure --timeout 300 --rerun-failed "$@" || status=$?
  # ctest leaves the old list in place when every test passes.
  if [ "$status" -eq 0 ]; then : >"$tmp/LastTestsFailed.log"; fi
  while IFS= read -r line; do
    name=${line#*:}
    grep -qxF "$line" "$tmp/LastTestsFailed.log" 2>/dev/null || echo "$name"
  done <"$tmp/FirstRunFailed.log" >"$second"
  [ -s "$second" ] || rm -f "$second" "$tmp/LastTestsFailed.log"
fi
if [ -f "$second" ]; then
  echo "Tests that passed only on their second run:"
  cat "$second"
fi
if [ -n "$benches" ] && ! wait "$benches"; then
  echo "The benchmarks did not build:"
  grep -E '^FAILED: |error:' build/benches-build.log | head -20
  status=1
fi
exit "$status"
