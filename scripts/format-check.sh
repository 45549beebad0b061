#!/usr/bin/env bash
# Checks that every tracked C++ file (*.cpp, *.hpp) is formatted as .clang-format says, with
# clang-format-14 (CLANG_FORMAT overrides). Lists the files that are not and exits with 1 when
# any is not; 2 when the check cannot run. Changes nothing: format with clang-format-14 -i.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "format-check: $format is not installed (bash scripts/install-deps.sh)" >&2
  exit 2
fi
if ! files=$(git ls-files -- '*.cpp' '*.hpp'); then
  echo "format-check: the tracked files cannot be listed (not a git checkout?)" >&2
  exit 2
fi
total=$(grep -c . <<<"$files" || true)
# Batches of files over the cores: starting clang-format once a file took most of the time.
failed=0
report=$(xargs -r -d '\n' -n 40 -P "${QV_JOBS:-$(nproc)}" "$format" --dry-run -Werror <<<"$files" 2>&1 \
  >/dev/null) || failed=1
mapfile -t bad < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' \
  <<<"$report" | cut -d: -f1 | sort -u)
if [ "$failed" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  echo "format-check: $format failed:" >&2
  head -20 <<<"$report" >&2
  exit 2
fi
if [ ${#bad[@]} -gt 0 ]; then
  echo "format-check: ${#bad[@]} of $total C++ files differ from .clang-format ($format -i FILE):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format-check: all $total C++ files follow .clang-format"
