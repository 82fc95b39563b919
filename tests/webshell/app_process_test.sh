#!/usr/bin/env bash
# The real application, twice: set-up's log and exit status, the scheme registration, and links
# reaching the running instance from a second launch, from `gio open` and from D-Bus activation.
# Runs inside webshell-session.sh (private display, bus and XDG directories).
#   app_process_test.sh <kelvara-tolkaro-test>
set -uo pipefail
app=$1
log="$XDG_DATA_HOME/com.kelvara.tolkaro/logs/kelvara-tolkaro.log"
export KELVARA_TEST_DEEP_LINK_LOG="$XDG_RUNTIME_DIR/deep-links.txt"
failures=0
primary=

check() { # check "what" command...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
wait_for() { # wait_for seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < deadline)) || return 1; sleep 0.1; done
}
stop_primary() {
  if [[ -n "$primary" ]]; then kill "$primary" 2>/dev/null; wait "$primary" 2>/dev/null; primary=; fi
}
trap stop_primary EXIT
log_has() { [[ -f "$log" ]] && grep -qF -- "$1" "$log"; }
links_received() { if [[ -f "$KELVARA_TEST_DEEP_LINK_LOG" ]]; then grep -cxF -- "$1" "$KELVARA_TEST_DEEP_LINK_LOG"; else echo 0; fi; }

# 1. An invalid endpoint: two log lines, the shell's report, status 101.
out=$(KELVARA_AUTHORIZE_URL=bad KELVARA_API_BASE_URL=bad "$app" 2>&1 >/dev/null); status=$?
check "bad endpoint exits with 101" test "$status" -eq 101
check "bad endpoint reports the set-up failure" grep -qF \
  "Failed to setup app: error encountered during setup hook: Auth configuration failed: KELVARA_AUTHORIZE_URL is not a valid absolute URL" <<<"$out"
check "bad endpoint leaves exactly two log lines" test "$(wc -l <"$log")" -eq 2
check "the first line is the start" grep -qE '^\[[0-9]+\] INFO Native application startup began$' <(sed -n 1p "$log")
check "the second is the authorize error only" grep -qE '^\[[0-9]+\] ERROR Auth configuration failed: KELVARA_AUTHORIZE_URL is not a valid absolute URL$' <(sed -n 2p "$log")

# 1b. A folder that cannot be made or used (a regular file in its place or on its path) ends the
# start cleanly with the failure report naming it, not an abort: the folders the web view keeps,
# and those the web process sandbox is given.
file="$XDG_RUNTIME_DIR/a-file"
: >"$file"
while read -r variable path report; do
  out=$(env "$variable=$path" "$app" 2>&1 >/dev/null); status=$?
  check "$variable=$path exits with 101" test "$status" -eq 101
  check "$variable=$path gives the failure report" grep -qF \
    "error while running Kelvara Tolkaro: $report $path" <<<"$out"
done <<CASES
XDG_DATA_HOME   $file       Could not create the web view's data folder
XDG_CACHE_HOME  $file       Could not create the web view's cache folder
XDG_CONFIG_HOME $file       Could not use the configuration folder
XDG_CONFIG_HOME $file/below Could not use the configuration folder
XDG_RUNTIME_DIR $file       Could not use the runtime folder
HOME            $file       Could not use the home folder
XDG_DATA_DIRS   $file       Could not use the system data folder
CASES

# 2. A good start: began ... completed, and the scheme handler registered.
"$app" >"$XDG_RUNTIME_DIR/primary.out" 2>&1 &
primary=$!
check "set-up completes" wait_for 30 log_has "Native application startup completed"
check "the log starts with began" grep -qF "INFO Native application startup began" <(sed -n 1p "$log")
check "the window is open" wait_for 20 xdotool search --name "^Kelvara Tolkaro$"
check "gio names the application as the scheme handler" grep -qF "com.kelvara.tolkaro.desktop" \
  <(gio mime x-scheme-handler/com.kelvara.tolkaro 2>&1)

# 3. A second launch hands its first callback link over and exits at once with 0.
link1='com.kelvara.tolkaro://oauth/callback?code=abc123&state=xyz%20q'
timeout 20 "$app" --ignored "$link1" 'com.kelvara.tolkaro://oauth/callback?code=second'; status=$?
check "the second launch exits with 0 on its own" test "$status" -eq 0
check "the second launch opened no window of its own" \
  test "$(xdotool search --name "^Kelvara Tolkaro$" | wc -l)" -eq 1
check "the primary dispatched the link once" wait_for 10 test "$(links_received "$link1")" -eq 1
check "only the first link of a launch is taken" test "$(links_received 'com.kelvara.tolkaro://oauth/callback?code=second')" -eq 0
check "the second launch did not truncate the log" log_has "Native application startup completed"

# 4. A second launch without a link brings the window back.
window=$(xdotool search --name "^Kelvara Tolkaro$" | head -1)
xdotool windowminimize "$window"; sleep 0.5
DESKTOP_STARTUP_ID="kt-test_TIME$(date +%s)" timeout 20 "$app"; status=$?
check "a plain second launch exits with 0" test "$status" -eq 0
check "the window is active again" wait_for 10 bash -c '[[ "$(xdotool getactivewindow 2>/dev/null)" == "'"$window"'" ]]'

# 5. The desktop's way: gio open goes through the registered handler.
link2='com.kelvara.tolkaro://oauth/callback?code=via-gio&state=s1'
timeout 20 gio open "$link2" 2>&1 | sed "s/^/gio: /"
check "gio open reaches the primary once" wait_for 10 test "$(links_received "$link2")" -eq 1

# 5b. xdg-open on a desktop it does not recognise (a plain window manager) reads the entry
# itself, splitting the Exec line at blanks. No browser may stand in when that fails.
link2b='com.kelvara.tolkaro://oauth/callback?code=via-xdg-open&state=s2'
timeout 20 env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID \
  -u KDE_FULL_SESSION -u MATE_DESKTOP_SESSION_ID -u LXQT_SESSION_CONFIG -u DESKTOP BROWSER=false \
  xdg-open "$link2b" >"$XDG_RUNTIME_DIR/xdg-open.out" 2>&1; status=$?
sed "s/^/xdg-open: /" "$XDG_RUNTIME_DIR/xdg-open.out"
check "xdg-open in its generic mode exits with 0" test "$status" -eq 0
check "xdg-open reaches the primary once" wait_for 10 test "$(links_received "$link2b")" -eq 1

# 6. D-Bus activation with a URL: the open-URL event, dispatched once.
link3='com.kelvara.tolkaro://oauth/callback?code=via-dbus'
timeout 20 gdbus call --session --dest com.kelvara.tolkaro --object-path /com/kelvara/tolkaro \
  --method org.freedesktop.Application.Open "['$link3']" '{}' >/dev/null
check "an open request reaches the primary once" wait_for 10 test "$(links_received "$link3")" -eq 1
sleep 0.5
check "nothing was dispatched twice" test "$(sort "$KELVARA_TEST_DEEP_LINK_LOG" | uniq -d | wc -l)" -eq 0

stop_primary

# 7. A relative XDG_DATA_HOME is ignored, as the XDG rules say, by everything the start writes:
# the log, the web view's storage and the scheme registration all go under ~/.local/share.
scratch_cwd=$(mktemp -d "$XDG_RUNTIME_DIR/cwd.XXXXXX")
home_data="$HOME/.local/share"
(cd "$scratch_cwd" && XDG_DATA_HOME=relative-data exec "$app") >"$XDG_RUNTIME_DIR/relative.out" 2>&1 &
primary=$!
check "a relative data home logs under ~/.local/share" wait_for 30 \
  grep -qF "Native application startup completed" "$home_data/com.kelvara.tolkaro/logs/kelvara-tolkaro.log"
check "the handler is registered under ~/.local/share" test -f "$home_data/applications/com.kelvara.tolkaro.desktop"
check "the web storage is under ~/.local/share" test -d "$home_data/com.kelvara.tolkaro"
check "nothing is written to the relative folder" test ! -e "$scratch_cwd/relative-data"
stop_primary

# 8. Closed from its window, a run leaves none of the portal records the web process sandbox writes,
# also where XDG_RUNTIME_DIR is unset and they go to the cache folder, which nothing empties.
records="$XDG_CACHE_HOME/.flatpak"
env -u XDG_RUNTIME_DIR "$app" >"$XDG_RUNTIME_DIR/no-runtime-folder.out" 2>&1 &
primary=$!
check "without a runtime folder the sandbox's records go to the cache folder" \
  wait_for 30 bash -c "compgen -G '$records/webkit-$primary-*/bwrapinfo.json' >/dev/null"
# Any window that goes while xdotool walks the tree ends its search with BadWindow and no id:
# search again.
find_window() { window=$(xdotool search --name "^Kelvara Tolkaro$" 2>/dev/null | head -1); [[ -n $window ]]; }
wait_for 30 find_window
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
check "closing the window ends the application" wait_for 60 bash -c "! kill -0 $primary 2>/dev/null"
stop_primary # a run that did not end fails above instead of holding the test until its time-out
check "the run left none of its records" bash -c "! compgen -G '$records/webkit-*' >/dev/null"
echo "$failures failed"
exit $((failures > 0))
