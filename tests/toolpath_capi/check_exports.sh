#!/usr/bin/env bash
# Fails unless the tool-path library's dynamic symbols are exactly its header's functions,
# and unless it stands alone: no libvexolib among the libraries it needs.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -oE '^VEXO_TP_API[^(]*\(' "$header" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVv]$/ {print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") || true
  echo "exported symbols differ from the header (< header only, > library only)"
  exit 1
fi
if objdump -p "$lib" | grep -E 'NEEDED +libvexolib' ; then
  echo "the tool-path library needs libvexolib"; exit 1
fi
echo "$(echo "$declared" | wc -l) functions exported, as declared; libvexolib not needed"
