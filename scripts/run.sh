#!/usr/bin/env bash
# Installs what the build needs, builds and starts switcher with a default production. Without a
# desktop (no DISPLAY or WAYLAND_DISPLAY) it runs on a virtual X server instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no desktop display (DISPLAY and WAYLAND_DISPLAY are unset); running under xvfb-run" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/src/ui/switcher "$@"
fi
exec ./build/src/ui/switcher "$@"
