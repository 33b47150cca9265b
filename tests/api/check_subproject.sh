#!/usr/bin/env bash
# Configures a host project that includes Vexolib with add_subdirectory, with the project's
# strictest options on, and checks what the host gets: no tests, benchmarks or tool, and
# none of Vexolib's warnings, sanitizers or internal include directories on its own target.
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$source/tests/api/parent" -B "$scratch" -DVEXOLIB_SOURCE="$source" \
      -DVEXO_WERROR=ON -DVEXO_SANITIZE=ON >/dev/null

fail() { echo "$1"; exit 1; }
for option in VEXO_BUILD_TESTS VEXO_BUILD_BENCH VEXO_BUILD_TOOLS; do
  grep -q "^$option:BOOL=OFF$" "$scratch/CMakeCache.txt" || fail "$option is not off by default"
done
[[ ! -e "$scratch/vexolib/tests" && ! -e "$scratch/vexolib/bench" && ! -e "$scratch/vexolib/tools" ]] ||
  fail "tests, benchmarks or the tool were configured"

flags=$(cat "$scratch/CMakeFiles/parent-host.dir/flags.make")
for leak in -Werror -Wextra -fsanitize "-I$source " "-I$source/network"; do
  [[ "$flags " != *"$leak"* ]] || fail "the host's target got $leak: $flags"
done
[[ "$flags" == *"-I$source/include"* ]] || fail "the host's target misses the public header: $flags"
echo "a host project gets the library and nothing else"
