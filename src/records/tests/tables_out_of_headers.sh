#!/usr/bin/env bash
# The JSON tables of the records are compiled once, in the module's sources: a table in a public
# header would be built again by every file that includes the header. Lists any that is.
set -euo pipefail
include=${1:?the records include folder}
if found=$(grep -rnE 'struct (Record|Variant)<|field<&|with_fields<|newtype<' "$include"); then
  echo "JSON tables in public headers (move them to the module's .cpp, declare QV_JSON_TABLE_CODEC):"
  echo "$found"
  exit 1
fi
n=$(grep -rc 'QV_JSON_TABLE_CODEC(' "$include" | awk -F: '{s += $2} END {print s + 0}')
if [ "$n" -eq 0 ]; then
  echo "no QV_JSON_TABLE_CODEC declarations found under $include"
  exit 1
fi
echo "$n codecs declared, no tables in the headers"
