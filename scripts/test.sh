#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the whole test suite headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export QV_AUDIO_SINK=none
ctest --test-dir build --output-on-failure --parallel "${QV_JOBS:-$(nproc)}" --timeout 300 "$@"
