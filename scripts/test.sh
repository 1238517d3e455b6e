#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. GL tests need an X display:
# without one the whole run goes inside a private virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$@"
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
cd "$build"
export REQUIRE_GL=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  ctest -j "$jobs" --output-on-failure
else
  "$root/scripts/with-xvfb.sh" ctest -j "$jobs" --output-on-failure
fi
