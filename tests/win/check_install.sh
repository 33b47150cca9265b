#!/usr/bin/env bash
# Installs the Windows build into a scratch prefix, builds the example host programs with
# the cross compiler against the installed copy (through pkg-config and through
# find_package), and runs them under Wine on a simulated network.
#   check_install.sh BUILD SOURCE TOOLCHAIN_FILE C_COMPILER RUN_UNDER_WINE
set -euo pipefail
build=$1 source=$2 toolchain=$3 cc=$4 run=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/libvexolib.dll lib/libvexolib.dll.a include/vexolib.h lib/pkgconfig/vexolib.pc \
         lib/cmake/Vexolib/VexolibConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# No C++ runtime DLL to ship alongside: the DLL needs only system DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/libvexolib.dll" | awk '/DLL Name:/ {print tolower($3)}')
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) echo "libvexolib.dll needs $dll beside it"; exit 1 ;;
  esac
done

# pkg-config, as a Makefile would use it; the program finds the DLL beside itself.
mkdir -p "$prefix/pc"
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig "$cc" -std=c11 -Wall -Wextra -Werror \
  "$source/examples/network_tour.c" $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs vexolib) \
  -o "$prefix/pc/network_tour.exe"
cp "$prefix/bin/libvexolib.dll" "$prefix/pc/"
"$run" "$prefix/pc/network_tour.exe" '{port}' > "$prefix/pc/out.txt" 2>&1 || {
  cat "$prefix/pc/out.txt"; echo "the host program built with pkg-config failed"; exit 1; }
cat "$prefix/pc/out.txt"
grep -q 'every module did what it was told' "$prefix/pc/out.txt"

# find_package, as a CMake project would use it; and with no port it reports the failure.
cmake -S "$source/tests/api/consumer" -B "$prefix/consumer" --toolchain "$toolchain" \
      -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$source/examples/host.c" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
cp "$prefix/bin/libvexolib.dll" "$prefix/consumer/"
if "$run" "$prefix/consumer/host-cmake.exe" COM251 > "$prefix/consumer/out.txt" 2>&1; then
  cat "$prefix/consumer/out.txt"; echo "the example should fail without a port"; exit 1
fi
grep -q 'no modules answered on COM251' "$prefix/consumer/out.txt"
"$run" "$prefix/consumer/host-cmake.exe" '{port}' > "$prefix/consumer/out.txt" 2>&1 || {
  cat "$prefix/consumer/out.txt"; echo "the host program built with find_package failed"; exit 1; }
grep -q 'servo 1 at ' "$prefix/consumer/out.txt"
echo "installed DLL serves C host programs built with pkg-config and find_package"
