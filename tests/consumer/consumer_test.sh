#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a
# separate project against it with find_package, and once more with the flags
# that pkg-config gives.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
# The same program built with nothing but what pkg-config says (the
# libraries are static, so their own dependencies must be in --libs too).
flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs pelagic)
c++ -std=c++17 -o "$work/consumer-pc" "$source/main.cpp" $flags
"$work/consumer-pc"
echo "pkg-config ok"
