#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the whole test suite headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export QV_AUDIO_SINK=none
# A test that fails runs once more: with every core busy, the real-time tests (a recording that
# must hold every frame, a page that must draw within its wait) can lose a tick to the load of
# the others. A test that fails twice fails the run.
ctest --test-dir build --output-on-failure --parallel "${QV_JOBS:-$(nproc)}" --timeout 300 \
  --repeat until-pass:2 "$@"
