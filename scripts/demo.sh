#!/usr/bin/env bash
# Sets everything up, builds, and runs one program from its own folder:
#   scripts/demo.sh [huekeep|huecopy|wavemesh]     (default huekeep)
# With an X display the program opens its window there (Esc, q or Q end it).
# Without one it runs for a few seconds in a virtual display and saves a
# picture of its window to build/<program>.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-huekeep}
case "$program" in huekeep|huecopy|wavemesh) ;; *) echo "unknown program: $program" >&2; exit 2 ;; esac
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
build=${BUILD_DIR:-$root/build}
cd "$build/demos/$program"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "./$program"
fi
/usr/bin/python3 "$root/tools/capture_demo.py" "$build" "$program" "$build/$program.png"
