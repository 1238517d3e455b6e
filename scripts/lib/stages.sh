# Stages of test.sh, test-sanitize.sh and fuzz.sh: each announces itself, logs
# its whole output to a file, and leaves one record; the script that started
# the chain prints every record at the end, the last line reading
#   N passed, N failed, N skipped
# over all stages. Counts are tests for a test stage, fuzz targets for the
# fuzz stage and 1 for a build; a stage that could not run counts 1 skipped.
# Sourced, not run.

# A nested script (test.sh runs fuzz.sh) adds its records to its caller's.
stages_init() {
  if [ -z "${PELAGIC_STAGE_RECORDS:-}" ]; then
    PELAGIC_STAGE_RECORDS=$(mktemp "${TMPDIR:-/tmp}/pelagic-stages.XXXXXX")
    export PELAGIC_STAGE_RECORDS
    stages_owner=1
  else
    stages_owner=0
  fi
}

stage_start() {
  stage_name=$1
  stage_log=$2
  stage_began=$SECONDS
  mkdir -p "$(dirname "$stage_log")"
  : >"$stage_log"
  echo
  echo "==> ${stage_name} (log: ${stage_log})"
}

# stage_end STATUS PASSED FAILED SKIPPED [NOTE]
stage_end() {
  local status=$1 passed=$2 failed=$3 skipped=$4 note=${5:-} took=$(( SECONDS - stage_began ))
  printf '%s|%s|%s|%s|%s|%s|%s\n' "$stage_name" "$status" "$passed" "$failed" "$skipped" "$took" "$note" \
    >>"$PELAGIC_STAGE_RECORDS"
  echo "<== ${stage_name}: ${status} (${passed} passed, ${failed} failed, ${skipped} skipped, ${took}s)${note:+ - $note}"
}

# stage_skip NAME WHY: a stage that does not run.
stage_skip() {
  stage_name=$1
  stage_began=$SECONDS
  echo
  echo "==> ${stage_name}: skipped (${2})"
  stage_end skipped 0 0 1 "$2"
}

# stage_run NAME LOG CMD...: a build step; its output goes to the console and the log.
stage_run() {
  local name=$1 log=$2 status=0
  shift 2
  stage_start "$name" "$log"
  "$@" 2>&1 | tee -a "$log" || status=$?
  if [ "$status" -eq 0 ]; then
    stage_end passed 1 0 0
  else
    stage_end failed 0 1 0 "see $log"
  fi
  return "$status"
}

# stage_ctest NAME LOG BUILD_DIR CTEST_ARGS...: ctest in BUILD_DIR (inside a
# private virtual display when there is no usable one), counted from its summary.
stage_ctest() {
  local name=$1 log=$2 dir=$3 root status=0 total failed skipped passed
  shift 3
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  stage_start "$name" "$log"
  local run=(ctest --test-dir "$dir" --output-on-failure "$@")
  if ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
    run=("$root/scripts/with-xvfb.sh" "${run[@]}")
  fi
  REQUIRE_GL=1 "${run[@]}" 2>&1 | tee -a "$log" || status=$?
  total=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || true)
  failed=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests? failed' "$log" | tail -1 | grep -oE '[0-9]+ tests? failed' | grep -oE '^[0-9]+' || true)
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
  local not_counted
  not_counted=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  if [ -z "$total" ]; then
    # ctest itself failed (no tests found, cannot start): one failure.
    stage_end failed 0 1 0 "ctest gave no summary, see $log"
    return 1
  fi
  passed=$(( total - failed - not_counted ))
  if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]; then
    stage_end passed "$passed" 0 "$skipped"
  else
    local list
    list=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" | grep -E ' - ' | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(.*//' | head -5 | paste -sd' ' -)
    stage_end failed "$passed" "$(( failed > 0 ? failed : 1 ))" "$skipped" "failed: ${list}"
    return 1
  fi
}

# Prints every stage and the totals (only in the script that began the chain)
# and returns non-zero when any stage failed.
stages_summary() {
  [ "$stages_owner" = 1 ] || return 0
  local name status passed failed skipped took note tp=0 tf=0 ts=0 any_failed=0
  echo
  echo "==== summary"
  while IFS='|' read -r name status passed failed skipped took note; do
    printf '%-24s %-8s %6s passed %4s failed %4s skipped %6ss%s\n' \
      "$name" "$status" "$passed" "$failed" "$skipped" "$took" "${note:+  $note}"
    tp=$(( tp + passed )); tf=$(( tf + failed )); ts=$(( ts + skipped ))
    [ "$status" = failed ] && any_failed=1
  done <"$PELAGIC_STAGE_RECORDS"
  rm -f "$PELAGIC_STAGE_RECORDS"
  echo "${tp} passed, ${tf} failed, ${ts} skipped"
  [ "$any_failed" = 0 ]
}
