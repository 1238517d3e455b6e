#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a
# separate project against it with find_package, and checks pkg-config.
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs pelagic | grep -q -- "-lpelagic_toolkit"
echo "pkg-config ok"
