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
total=0
bad=()
while IFS= read -r file; do
  [ -n "$file" ] || continue
  total=$((total + 1))
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done <<<"$files"
if [ ${#bad[@]} -gt 0 ]; then
  echo "format-check: ${#bad[@]} of $total C++ files differ from .clang-format ($format -i FILE):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format-check: all $total C++ files follow .clang-format"
