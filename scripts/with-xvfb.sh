#!/usr/bin/env bash
# with-xvfb.sh CMD...: runs CMD inside a private virtual X display.
# Xvfb -displayfd picks a free display number itself, so parallel runs on one
# machine never share or kill each other's server (xvfb-run -a can).
set -euo pipefail
fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
number=""
# A generous deadline: a loaded machine can take a while to start a server.
read -r -t 120 number <"$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
  echo "with-xvfb.sh: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null || true
  exit 1
fi
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=":$number"
set +e
"$@"
status=$?
exit $status
