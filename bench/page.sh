#!/usr/bin/env bash
# The page's figures: the bundle's gzipped size, and the time from launching the window until its first
# view has loaded (the page shows the hidden window once its first `inspect` answered), under Xvfb.
# Usage: bench/page.sh BUILD_DIR [RUNS]   (run by ./dev bench)
set -euo pipefail
build=$(readlink -f "$1")
runs=${2:-7}
root=$(dirname "$build")
if [ -z "${VELKARIS_BENCH_DISPLAY:-}" ]; then
  export VELKARIS_BENCH_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

dist=$root/dist-react
page_file() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$root/web/page-files.json" "$1"; }
js=$(gzip -9c "$dist/$(page_file script)" | wc -c)
css=$(gzip -9c "$dist/$(page_file style)" | wc -c)
html=$(gzip -9c "$dist/$(page_file document)" | wc -c)
printf 'page bundle, gzipped: %d bytes (script %d, style sheet %d, document %d)\n' $((js + css + html)) "$js" "$css" "$html"

exe=$build/bin/velkaris
# The release build takes no test settings: what it asks of outside hosts (templates, the update check)
# goes to a proxy port on the loopback where nothing listens, so nothing leaves the machine.
for name in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do export "$name=http://127.0.0.1:9"; done
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
times=()
for ((run = 0; run < runs; run++)); do
  work=$(mktemp -d)
  export HOME=$work/home CODEX_HOME=$work/home/.codex CLAUDE_CONFIG_DIR=$work/home/.claude
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
  mkdir -p "$CODEX_HOME" "$CLAUDE_CONFIG_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  start=$(date +%s%N)
  NO_AT_BRIDGE=1 GTK_A11Y=none PATH=/usr/bin:/bin "$exe" >/dev/null 2>&1 &
  pid=$!
  shown=
  for ((i = 0; i < 3000; i++)); do
    if xdotool search --onlyvisible --name '^Velkaris$' >/dev/null 2>&1; then shown=$(date +%s%N); break; fi
    sleep 0.005
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
  if [ -z "$shown" ]; then echo "launch to first view: the window was never shown" >&2; exit 1; fi
  times+=($(((shown - start) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
printf 'launch to first view (Xvfb, %d runs): median %d ms, fastest %d ms, slowest %d ms\n' \
  "$runs" "${sorted[$((runs / 2))]}" "${sorted[0]}" "${sorted[$((runs - 1))]}"
