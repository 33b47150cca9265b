#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the example host program against
# the installed copy twice: through pkg-config and through find_package(Vexolib).
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvexolib.so' | head -n 1)")

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror -pedantic "$source/examples/host.c" \
   $(pkg-config --cflags --libs vexolib) -o "$prefix/host-pc"
# With no port the program must load the library, call it and report the failure.
if LD_LIBRARY_PATH=$libdir "$prefix/host-pc" /dev/no-such-serial-port; then
  echo "the example should fail without a port"; exit 1
fi

cmake -S "$source/tests/api/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DEXAMPLE_SOURCE="$source/examples/host.c" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
if "$prefix/consumer/host-cmake" /dev/no-such-serial-port; then
  echo "the example should fail without a port"; exit 1
fi
echo "installed package works with pkg-config and find_package"
