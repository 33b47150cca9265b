#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a C host of the tool-path library
# against the installed copy twice, through pkg-config and through
# find_package(VexoToolpath), and runs both.
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvexo_toolpath.so' | head -n 1)")
[ -e "$prefix/include/vexo_toolpath.h" ] || { echo "the header is not installed"; exit 1; }

expect='5 moves over 95.7 mm: '
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/tests/toolpath_capi/consumer/consumer.c" \
   $(pkg-config --cflags --libs vexo_toolpath) -lm -o "$prefix/host-pc"
LD_LIBRARY_PATH=$libdir "$prefix/host-pc" | tee "$prefix/pc.txt"
grep -q "$expect" "$prefix/pc.txt"

cmake -S "$source/tests/toolpath_capi/consumer" -B "$prefix/consumer" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
"$prefix/consumer/toolpath-cmake" | tee "$prefix/cmake.txt"
grep -q "$expect" "$prefix/cmake.txt"
echo "installed tool-path library works with pkg-config and find_package"
