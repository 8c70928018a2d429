#!/usr/bin/env bash
# The real executable in a virtual display and a private D-Bus session (run through dbus-run-session
# and virtual_display.sh): it starts, serves its page, whose `inspect` answer makes it show the window;
# a screenshot goes to the output folder; a second launch with a configuration link ends at once and
# makes the first instance show its window again and tell the page, which then asks for the user's
# consent in a dialog over the window; a first launch with a link does so too, and neither keeps the link
# in its command line. A start that
# fails in setup writes nothing into the data folder, and a good one keeps the data folder and the web
# view's folder owner-only. Started under the file name a downloaded release has, the window is still
# known by the one application id, the name of the desktop entry the build writes: the X11 window class
# (both of its parts), GTK's application id on the window and the single-instance name on the session
# bus; and it carries the icon of that name, which the executable holds when nothing is installed.
# Usage: window_test.sh EXECUTABLE OUTPUT_DIR (the executable in BUILD/bin, the desktop entry in BUILD/share)
set -euo pipefail
exe=$1
out=$2
mkdir -p "$out"
rm -f "$out"/*.png

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || true  # the web view's helpers may still be ending
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- application output ---" >&2
  grep -v '^dbus-daemon' "$work/app.log" >&2 || true
  exit 1
}

export HOME=$work/home CODEX_HOME=$work/home/.codex CLAUDE_CONFIG_DIR=$work/home/.claude
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
# Only the system's own folders: no icon installed for this user can stand in for the carried one.
export XDG_DATA_DIRS=/usr/share
mkdir -p "$CODEX_HOME" "$CLAUDE_CONFIG_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The release build takes no test settings: every request it makes for an outside host (templates, the
# update check) goes to a proxy port on the loopback where nothing listens, so it fails instead of going out.
for name in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do export "$name=http://127.0.0.1:9"; done
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat > "$CODEX_HOME/config.toml" <<'TOML'
model_provider = "custom"
model = "gpt-5"

[model_providers.custom]
name = "网关"
base_url = "https://gateway.example/v1"
wire_api = "responses"
TOML

# The window as a user sees it: mapped and on the screen (while the page starts it is mapped far off it).
window_id() {
  local id X Y
  for id in $(xdotool search --onlyvisible --name '^Velkaris$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
    if [ "$X" -gt -1000 ] && [ "$Y" -gt -1000 ]; then echo "$id"; return; fi
  done
}
# Waits up to $1 seconds for the condition in the remaining arguments (and fails at once if the running
# application ends meanwhile).
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ -z "$app_pid" ] || kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
visible() { [ -n "$(window_id)" ]; }
# Where the window and the link's consent dialog are, as `xdotool getwindowgeometry --shell` says, the
# dialog's values prefixed with D.
consent_where() {
  local wid dialog
  wid=$(window_id)
  dialog=$(xdotool search --onlyvisible --name '^应用配置链接$' 2>/dev/null | head -1)
  [ -z "$wid" ] || xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y|WIDTH|HEIGHT)='
  [ -z "$dialog" ] || xdotool getwindowgeometry --shell "$dialog" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | sed 's/^/D/'
}
# The link's consent dialog stands on the screen over the window (with no window manager here, GTK
# centres it on the window itself): a dialog that came before the window would stand apart from it.
consent_shown() {
  local X= Y= WIDTH= HEIGHT= DX= DY= DWIDTH= DHEIGHT=
  eval "$(consent_where)"
  [ -n "$X" ] && [ -n "$DX" ] || return 1
  local mx=$((DX + DWIDTH / 2)) my=$((DY + DHEIGHT / 2))
  [ "$mx" -gt "$X" ] && [ "$mx" -lt $((X + WIDTH)) ] && [ "$my" -gt "$Y" ] && [ "$my" -lt $((Y + HEIGHT)) ]
}
hidden() { [ -z "$(window_id)" ]; }

# A setup failure ends the start with its message and leaves no data folder behind.
status=0
CODEX_HOME=relative timeout 60 "$exe" >"$work/failed.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a start with a relative CODEX_HOME did not fail"
grep -q 'CODEX_HOME 必须使用绝对路径。' "$work/failed.log" || fail "the setup message is missing: $(cat "$work/failed.log")"
[ ! -e "$XDG_DATA_HOME/Velkaris" ] || fail "a failed start wrote into the data folder: $(find "$XDG_DATA_HOME" | head)"

entries=("$(dirname "$exe")"/../share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "not one desktop entry beside $exe: ${entries[*]}"
id=$(basename "${entries[0]}" .desktop)
downloaded=$work/velkaris-0.2.5-linux-x86_64
cp "$exe" "$downloaded"
"$downloaded" >"$work/app.log" 2>&1 &
app_pid=$!

# The page shows the window only once its `inspect` has answered.
wait_for 60 visible || fail "the window was never shown"
wid=$(window_id)
class=$(xprop -id "$wid" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$id\", \"$id\"" ] || fail "the window class is $class, not $id"
gtk_id=$(xprop -id "$wid" _GTK_APPLICATION_ID)
[ "$gtk_id" = "_GTK_APPLICATION_ID(UTF8_STRING) = \"$id\"" ] || fail "GTK's application id on the window: $gtk_id"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner "string:$id" | grep -q "boolean true" || fail "nothing holds $id on the session bus"
icons=$(xprop -id "$wid" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u || true)
for size in 16 32 48 128; do
  grep -qx "Icon ($size x $size)" <<<"$icons" || fail "the window has no ${size}x${size} icon (it has: $icons)"
done
for folder in "$XDG_DATA_HOME/Velkaris" "$XDG_DATA_HOME/Velkaris/webview"; do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is not owner-only: $(stat -c %a "$folder")"
done
# The picture of window $1 in $out/$2 once it has settled: two grabs in a row alike.
settled() {
  import -window "$1" "$work/look.png" 2>/dev/null || return 1
  if [ -s "$out/$2" ] && compare -metric AE "$out/$2" "$work/look.png" null: 2>/dev/null; then return 0; fi
  mv "$work/look.png" "$out/$2"
  return 1
}
wait_for 60 settled "$wid" window.png || fail "the window's picture never settled"

# Hide it, then launch again with a link: the second process forwards it and ends.
xdotool windowunmap "$wid"
wait_for 30 hidden || fail "the window did not hide"
link='velkaris://configure/codex?preset=velkaris-v1&base_url=https%3A%2F%2Fgateway.example%2Fv1&model=gpt-5&api_key=sk-e2e-0123456789abcdef'
# The key leaves the command line as the launch starts: held while the first instance is stopped, the
# second launch's /proc entry shows the link no more.
kill -STOP "$app_pid"
"$exe" "$link" >"$work/second.log" 2>&1 &
second_pid=$!
link_gone() {
  [ "$(readlink "/proc/$1/exe")" = "$(readlink -f "$exe")" ] &&
    ! tr '\0' '\n' <"/proc/$1/cmdline" | grep -q 'sk-e2e-\|velkaris:'
}
wait_for 30 link_gone "$second_pid" || { kill -CONT "$app_pid"; fail "the second launch's command line kept the link"; }
kill -CONT "$app_pid"
ended() { ! kill -0 "$second_pid" 2>/dev/null; }
wait_for 60 ended || fail "the second launch did not end"
wait "$second_pid" || fail "the second launch did not end cleanly: $(cat "$work/second.log")"
wait_for 60 visible || fail "the second launch did not show the first window"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended"
[ "$(xdotool search --onlyvisible --name '^Velkaris$' | wc -l)" -eq 1 ] || fail "a second window appeared"

# The event reached the page: it took the link up and asks for the user's consent over the window.
wait_for 60 consent_shown || fail "the page did not follow the link: $(consent_where)"
wait_for 60 settled root after-link.png || fail "the screen's picture never settled"

# A plain second launch only shows the window.
xdotool windowunmap "$wid"
wait_for 30 hidden || fail "the window did not hide"
timeout 60 "$exe" >"$work/second.log" 2>&1 || fail "the plain second launch did not end cleanly: $(cat "$work/second.log")"
wait_for 60 visible || fail "a plain second launch did not show the first window"

# A launch through the link: setup takes it before the page exists, and the page picks it up at start.
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
wait_for 30 hidden || fail "the window stayed after its application ended"
"$exe" "$link" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for 60 visible || fail "the window was never shown after a launch with a link"
link_gone "$app_pid" || fail "the command line of a launch with a link still shows it"
wait_for 60 consent_shown || fail "the page did not show the launch link: $(consent_where)"
wait_for 60 settled root launch-link.png || fail "the screen's picture never settled"
echo "PASS: window shown as $id with its icon, links forwarded and taken at launch; screenshots in $out"
