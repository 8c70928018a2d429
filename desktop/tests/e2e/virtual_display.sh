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
# The web view asks the session bus for the accessibility bus unless this names one, and the bus then
# starts at-spi-bus-launcher and at-spi2-registryd, which hold the test's output open after it ends and
# keep it waiting. Nothing listens here: the web view finds no bus and goes on without one, and GTK, which
# would warn that it cannot reach it, loads no accessibility bridge.
export AT_SPI_BUS_ADDRESS="unix:path=$dir/no-accessibility-bus" NO_AT_BRIDGE=1
status=0
DISPLAY=:$number "$@" || status=$?
exit "$status"
