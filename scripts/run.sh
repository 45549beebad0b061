#!/usr/bin/env bash
# Installs what the build needs, builds and starts switcher with a default production.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/src/ui/switcher "$@"
