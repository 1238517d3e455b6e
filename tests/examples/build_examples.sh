#!/usr/bin/env bash
# build_examples.sh BUILD_DIR EXAMPLES_DIR WORK_DIR: installs the build tree
# into WORK_DIR/prefix and builds examples/ against it, as a user would, into
# WORK_DIR/build; the example tests then run the programs from there.
set -euo pipefail
build=$1 examples=$2 work=$3
rm -rf "$work/prefix" "$work/build" "$work/run"
mkdir -p "$work/run"
echo "examples: install into $work/prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
echo "examples: configure and build $examples"
cmake -S "$examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build"
