#!/usr/bin/env bash
# Sets everything up, then runs the three stages CI runs, stopping at the first
# that fails:
#   1. builds into build/ and runs every test (extra arguments go to cmake);
#   2. the same suite in a sanitizer build (scripts/test-sanitize.sh);
#   3. every fuzz target briefly on its corpus (scripts/fuzz.sh, FUZZ_SECONDS
#      each, 30 by default).
# After stage 1 the device layer is also cross-compiled for aarch64
# (scripts/cross-device.sh; TEST_CROSS=0 leaves it out).
# TEST_SANITIZE=0 or TEST_FUZZ=0 leaves stage 2 or 3 out. GL tests need an X
# display: without one each test run goes inside a private virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$@"
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
(
  cd "$build"
  export REQUIRE_GL=1
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    ctest -j "$jobs" --output-on-failure
  else
    "$root/scripts/with-xvfb.sh" ctest -j "$jobs" --output-on-failure
  fi
)
if [ "${TEST_CROSS:-1}" != 0 ]; then
  echo "test.sh: the device layer cross-compiled for aarch64"
  "$root/scripts/cross-device.sh"
fi
if [ "${TEST_SANITIZE:-1}" != 0 ]; then
  echo "test.sh: the suite under the address and undefined behaviour sanitizers"
  "$root/scripts/test-sanitize.sh"
fi
if [ "${TEST_FUZZ:-1}" != 0 ]; then
  echo "test.sh: every fuzz target for ${FUZZ_SECONDS:-30}s"
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} "$root/scripts/fuzz.sh"
fi
