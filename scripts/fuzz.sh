#!/usr/bin/env bash
# fuzz.sh [target...]: builds every fuzz target with clang (libFuzzer, address
# and undefined behaviour sanitizers) in build-fuzz/ (or $FUZZ_BUILD_DIR) and
# runs each for FUZZ_SECONDS (default 60) on a copy of its corpus and
# regression inputs, FUZZ_PARALLEL targets at a time (default: half the cores).
# Fails when any target crashes, leaks, times out (10 s per input) or runs out
# of memory (2 GiB resident, or one allocation above FUZZ_MALLOC_MB, default
# the 600 of fuzz/CMakeLists.txt). Failing inputs land in
# build-fuzz/artifacts/<target>/; copy each into fuzz/regressions/<target>/ so
# that every test run replays it. A summary of executions and coverage per
# target goes to build-fuzz/logs/summary.txt. Two stages, "fuzz build" and
# "fuzz" (counted in targets), summed up at the end as scripts/test.sh does.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/stages.sh"
stages_init
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
malloc_mb=${FUZZ_MALLOC_MB:-600}
cores=$(nproc)
parallel=${FUZZ_PARALLEL:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}
jobs=${JOBS:-$cores}

"$root/scripts/setup.sh" || exit 1
configure_and_build() {
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELAGIC_BUILD_FUZZERS=ON -DPELAGIC_BUILD_TESTS=OFF -DPELAGIC_BUILD_DEMOS=OFF \
    -DPELAGIC_BUILD_BENCH=OFF -DPELAGIC_BUILD_EXAMPLES=OFF -DPELAGIC_WITH_CUDA=OFF &&
    cmake --build "$build" --target fuzz_all -j "$jobs"
}
if ! stage_run "fuzz build" "$build/logs/build.log" configure_and_build; then
  stage_skip "fuzz" "the fuzz build failed"
  stages_summary
  exit 1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/fuzz" -mindepth 2 -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
stage_start "fuzz" "$build/logs/fuzz.log"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets were built" | tee -a "$build/logs/fuzz.log" >&2
  stage_end failed 0 1 0 "no targets"
  stages_summary
  exit 1
fi

dict_of() {
  case "$1" in
    fuzz_dds|fuzz_dds_cube) echo dds ;;
    fuzz_bmp|fuzz_tga|fuzz_jpeg|fuzz_png|fuzz_zip|fuzz_rar) echo "${1#fuzz_}" ;;
    fuzz_rar29) echo rar ;;
  esac
}

run_one() {
  local target=$1 bin work art log dict flags=() status=0
  bin=$(find "$build/fuzz" -mindepth 2 -maxdepth 2 -type f -name "$target" | head -1)
  log=$build/logs/$target.log
  mkdir -p "$build/logs"
  if [ -z "$bin" ]; then
    echo "no such fuzz target: $target" >"$log"
    echo 1 >"$build/logs/$target.status"
    return
  fi
  # The fuzzer writes what it finds into its working corpus, never into the
  # checked-in one. It keeps growing across runs in the same build folder.
  work=$build/corpus/$target
  art=$build/artifacts/$target
  mkdir -p "$work" "$art"
  for seeds in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  done
  dict=$(dict_of "$target")
  [ -n "$dict" ] && flags+=("-dict=$root/fuzz/dict/$dict.dict")
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" \
      -timeout=10 -max_len=131072 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$art/" "${flags[@]}" "$work" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

summary() {
  local target=$1 log=$build/logs/$1.log verdict=$2 execs cov
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' | tail -1 || true)
  printf '%-18s %-6s %4ss  execs %-10s %s\n' "$target" "$verdict" "$seconds" "${execs:-?}" "${cov:-?}"
}

echo "fuzz.sh: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
failed=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz.sh: running $target"
  rm -f "$build/logs/$target.status"
  run_one "$target" &
done
wait
: >"$build/logs/summary.txt"
for target in "${targets[@]}"; do
  if [ "$(cat "$build/logs/$target.status" 2>/dev/null)" = 0 ]; then
    summary "$target" ok | tee -a "$build/logs/summary.txt"
  else
    summary "$target" FAILED | tee -a "$build/logs/summary.txt"
    failed+=("$target")
  fi
done

cp "$build/logs/summary.txt" "$build/logs/fuzz.log"
if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    echo "---- $target: $build/logs/$target.log"
    grep -E 'ERROR|SUMMARY|Test unit written|no such fuzz target|==[0-9]+==' "$build/logs/$target.log" | head -20 || true
  done
  echo "fuzz.sh: FAILED: ${failed[*]} (inputs in $build/artifacts/; add them to fuzz/regressions/)" >&2
  stage_end failed $(( ${#targets[@]} - ${#failed[@]} )) ${#failed[@]} 0 "failed: ${failed[*]}"
else
  echo "fuzz.sh: all targets passed"
  stage_end passed ${#targets[@]} 0 0
fi
stages_summary
