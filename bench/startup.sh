#!/usr/bin/env bash
# Start-up as a user sees it: the application against a bare web view (the floor), in one run and
# interleaved, each launch on a fresh virtual display with a fresh home. For each: when the window became
# viewable, when its page was first drawn (watched in the window's pixels every 2 ms; launches whose window
# was on the screen before that are counted), and the total proportional set size of all its processes
# 10 s after the launch. Medians, spreads and the ratios to the
# floor, which runs with the engine's defaults, with the application's rendering policy for the web view,
# and with that policy and the process set up for it as the application sets itself up.
# Usage: bench/startup.sh BUILD_DIR [ROUNDS]   (run by ./dev bench)
set -euo pipefail
build=$(readlink -f "$1")
rounds=${2:-5}
settle_ms=${VELKARIS_BENCH_SETTLE_MS:-10000}
if [ -z "${VELKARIS_BENCH_BUS:-}" ]; then
  export VELKARIS_BENCH_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

# The release build takes no test settings: what it asks of outside hosts (templates, the update check)
# goes to a proxy port on the loopback where nothing listens, so nothing leaves the machine.
for name in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do export "$name=http://127.0.0.1:9"; done
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
export NO_AT_BRIDGE=1 GTK_A11Y=none

# name | window title | margins left out of the drawn check (top,left,right,bottom) | command
# The application's window draws its own frame: 31 px of shadow edge on every side (on a display without
# compositing too), then the title buttons over the page's brand row. Only the page below them counts as
# drawn; the floor's window has no frame of its own.
variants=(
  "floor|Floor|0,0,0,0|$build/bin/startup-floor default"
  "floor, same policy|Floor|0,0,0,0|$build/bin/startup-floor same"
  "floor, same policy and process|Floor|0,0,0,0|$build/bin/startup-floor same-process"
  "velkaris|Velkaris|71,43,43,43|$build/bin/velkaris"
)
results=$(mktemp)
trap 'rm -f "$results"' EXIT

launch() {  # VARIANT_LINE
  IFS='|' read -r label title margins command <<<"$1"
  local work display xvfb
  work=$(mktemp -d)
  mkdir -p "$work/home/.codex" "$work/home/.claude" "$work/data" "$work/config" "$work/cache"
  # A display of its own, whose number Xvfb chooses.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  display=
  read -r display <"$work/display" || true
  [ -n "$display" ] || { echo "startup: Xvfb did not start" >&2; exit 1; }
  # shellcheck disable=SC2086
  line=$(DISPLAY=:$display HOME=$work/home CODEX_HOME=$work/home/.codex CLAUDE_CONFIG_DIR=$work/home/.claude \
    XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache PATH=/usr/bin:/bin \
    "$build/bin/startup-watch" "$title" "$margins" "$settle_ms" -- $command 2>/dev/null)
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
  printf '%s\t%s\n' "$label" "$line" >>"$results"
}

for ((round = 0; round < rounds; round++)); do
  for variant in "${variants[@]}"; do launch "$variant"; done
done

python3 - "$results" "$rounds" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    label, record = line.rstrip('\n').split('\t', 1)
    runs.setdefault(label, []).append(json.loads(record))
def values(label, key):
    return [r[key] for r in runs.get(label, []) if r.get(key) is not None]
def gap(label):
    return [r['drawn_ms'] - r['viewable_ms'] for r in runs.get(label, [])
            if r.get('drawn_ms') is not None and r.get('viewable_ms') is not None]
def summary(xs, unit):
    if not xs: return 'never'
    return f"median {statistics.median(xs):,.0f} {unit} ({min(xs):,.0f}–{max(xs):,.0f})"
print(f"start-up (fresh Xvfb and home per launch, {sys.argv[2]} rounds, interleaved):")
for label in runs:
    pss = [v / 1024 for v in values(label, 'pss_kb')]
    print(f"  {label}:")
    print(f"    window viewable   {summary(values(label, 'viewable_ms'), 'ms')}")
    print(f"    page drawn        {summary(values(label, 'drawn_ms'), 'ms')}")
    print(f"    viewable → drawn  {summary(gap(label), 'ms')}")
    print(f"    PSS after settle  {summary(pss, 'MB')}")
    missing = sum(1 for r in runs[label] if r.get('drawn_ms') is None)
    if missing: print(f"    page never drawn in {missing} launches")
    empty = [r.get('plain_grabs', 0) for r in runs[label] if r.get('plain_grabs')]
    if empty: print(f"    window shown empty in {len(empty)} launches (up to {max(empty)} grabs of 2 ms)")
def med(label, key):
    xs = values(label, key)
    return statistics.median(xs) if xs else None
app = 'velkaris'
for floor in ('floor', 'floor, same policy', 'floor, same policy and process'):
    a, f = med(app, 'drawn_ms'), med(floor, 'drawn_ms')
    if a and f: print(f"  page drawn, velkaris / {floor}: {a / f:.2f}")
    a, f = med(app, 'pss_kb'), med(floor, 'pss_kb')
    if a and f: print(f"  PSS, velkaris − {floor}: {(a - f) / 1024:+.0f} MB")
PY
