#!/usr/bin/env bash
# Fails unless the DLL's export table names exactly the header's functions.
#   check_exports.sh OBJDUMP DLL HEADER
set -euo pipefail
objdump=$1 dll=$2 header=$3
declared=$(grep -oE '^VEXO_API[^(]*\(' "$header" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u)
# The name table of the export directory: lines "[ ordinal] Name" after its heading.
exported=$("$objdump" -p "$dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
       inside && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
       inside {inside = 0}' | sort -u)
[ -n "$exported" ] || { echo "no export table found in $dll"; exit 1; }
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") || true
  echo "exported functions differ from the header (< header only, > DLL only)"
  exit 1
fi
echo "$(echo "$declared" | wc -l) functions exported, as declared"
