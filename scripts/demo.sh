#!/usr/bin/env bash
# Sets everything up, builds one program and runs it from its own folder:
#   scripts/demo.sh [huekeep|huecopy|wavemesh]     (default huekeep)
# Only that program is built (with its textures and shaders), into build/ (or
# $BUILD_DIR), with the build's progress on the console.
# With an X display the program opens its window there (Esc, q or Q end it).
# Without one it runs for a hundred frames in a virtual display and saves a
# picture of its window to build/<program>.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-huekeep}
case "$program" in huekeep|huecopy|wavemesh) ;; *) echo "unknown program: $program" >&2; exit 2 ;; esac
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
echo "demo.sh: checking the Debian packages"
"$root/scripts/setup.sh"
echo "demo.sh: configuring $build"
cmake -S "$root" -B "$build" >/dev/null
echo "demo.sh: building $program with its textures and shaders"
cmake --build "$build" --target "$program" -j "$jobs"
cd "$build/demos/$program"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "demo.sh: running $program on $DISPLAY (Esc, q or Q end it)"
  exec "./$program"
fi
echo "demo.sh: no X display: running $program in a virtual one"
/usr/bin/python3 "$root/tools/capture_demo.py" "$build" "$program" "$build/$program.png"
