#!/usr/bin/env bash
# The tool-path DLL stands alone: its export table names exactly its header's functions,
# and it imports system DLLs only (no C++ runtime, no libvexolib).
#   check_toolpath_dll.sh OBJDUMP DLL HEADER
set -euo pipefail
objdump=$1 dll=$2 header=$3
declared=$(grep -oE '^VEXO_TP_API[^(]*\(' "$header" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u)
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
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/ {print tolower($3)}')
for name in $imports; do
  case "$name" in
    kernel32.dll|user32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) echo "$(basename "$dll") needs $name beside it"; exit 1 ;;
  esac
done
echo "$(echo "$declared" | wc -l) functions exported, as declared; imports: $(echo $imports)"
