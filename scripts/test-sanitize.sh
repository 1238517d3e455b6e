#!/usr/bin/env bash
# test-sanitize.sh [cmake args...]: builds the whole project with the address
# and undefined behaviour sanitizers (PELAGIC_SANITIZE) in build-sanitize/ (or
# $SANITIZE_BUILD_DIR) and runs every test there, inside a private virtual
# display when none is there. Any sanitizer report fails its test; of the
# leaks only those of Mesa's libraries are let through
# (tests/support/lsan-mesa.supp). nvcc takes no sanitizer, so the CUDA
# backend is left to the normal build. Two stages, "sanitizer build" and
# "sanitizer tests", summed up at the end as scripts/test.sh does.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/stages.sh"
stages_init
build=${SANITIZE_BUILD_DIR:-$root/build-sanitize}
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh" || exit 1

configure_and_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGIC_SANITIZE=ON \
    -DPELAGIC_WITH_CUDA=OFF -DPELAGIC_BUILD_BENCH=OFF "$@" && cmake --build "$build" -j "$jobs"
}
if stage_run "sanitizer build" "$build/logs/build.log" configure_and_build "$@"; then
  # The tests set these themselves; exported too for whatever they start.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS="suppressions=$root/tests/support/lsan-mesa.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  stage_ctest "sanitizer tests" "$build/logs/tests.log" "$build" -j "$jobs"
else
  stage_skip "sanitizer tests" "the sanitizer build failed"
fi
stages_summary
