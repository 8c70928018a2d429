#!/usr/bin/env bash
# Runs a command under a virtual X display of its own (Xvfb, 1280×800, 24 bits) and ends the display
# with it. Xvfb picks a free display number itself and reports it (-displayfd), so a display that is
# still shutting down, or a stale lock file, can never hand the command a number that is not served.
# Usage: virtual_display.sh COMMAND [ARGUMENTS...]
set -euo pipefail
dir=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
# -noreset: by default the server starts afresh whenever its last client leaves, and a client that
# connects meanwhile (the next start of the application, on a busy machine) cannot open the display.
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
number=
read -r number <"$dir/display" || true
if [ -z "$number" ]; then
  echo "virtual_display.sh: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=:$number "$@" || status=$?
exit "$status"
