#!/usr/bin/env bash
# Sets everything up, then runs the stages CI runs:
#   build, tests           builds into build/ (extra arguments go to cmake) and
#                          runs every test;
#   sanitizer build, tests the same suite in a sanitizer build (test-sanitize.sh);
#   fuzz build, fuzz       every fuzz target briefly on its corpus (fuzz.sh,
#                          FUZZ_SECONDS each, 30 by default);
#   aarch64 device build   the device layer alone cross-compiled for aarch64
#                          (cross-device.sh).
# TEST_SANITIZE=0, TEST_FUZZ=0 or TEST_CROSS=0 leaves those stages out
# (reported as skipped).
# A failed stage does not stop the others, except the tests of a build that
# failed. Each stage says when it starts and logs its output under the build
# folder's logs/; the last lines sum every stage up, the very last reading
# "N passed, N failed, N skipped" over all of them. The exit status is 0 only
# when no stage failed. GL tests need an X display: without one each test run
# goes inside a private virtual display.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/stages.sh"
stages_init
"$root/scripts/setup.sh" || exit 1
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

if stage_run "build" "$build/logs/build.log" "$root/scripts/build.sh" "$@"; then
  stage_ctest "tests" "$build/logs/tests.log" "$build" -j "$jobs"
else
  stage_skip "tests" "the build failed"
fi
if [ "${TEST_SANITIZE:-1}" != 0 ]; then
  "$root/scripts/test-sanitize.sh"
else
  stage_skip "sanitizer" "TEST_SANITIZE=0"
fi
if [ "${TEST_FUZZ:-1}" != 0 ]; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} "$root/scripts/fuzz.sh"
else
  stage_skip "fuzz" "TEST_FUZZ=0"
fi
if [ "${TEST_CROSS:-1}" != 0 ]; then
  stage_run "aarch64 device build" "$build/logs/cross-device.log" "$root/scripts/cross-device.sh"
else
  stage_skip "aarch64 device build" "TEST_CROSS=0"
fi
stages_summary
