#!/usr/bin/env bash
# Fails unless the shared object's dynamic symbols are exactly the header's functions.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -oE '^VEXO_API[^(]*\(' "$header" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVv]$/ {print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") || true
  echo "exported symbols differ from the header (< header only, > library only)"
  exit 1
fi
echo "$(echo "$declared" | wc -l) functions exported, as declared"
