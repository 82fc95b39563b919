#!/usr/bin/env bash
# Runs a command on a private virtual display and session bus, with private HOME and XDG
# directories, so window tests never touch the machine's own desktop settings; the monotonic and
# boot clocks read a few minutes (tests/support/with-recent-boot).
#   webshell-session.sh [--window-manager] command...
# With --window-manager an openbox instance runs on the display for the command's lifetime.
# It leaves nothing: when the command ends, or the script is told to stop, what it started ends
# and its private folder is removed.
set -euo pipefail
if [[ "${1:-}" == "--inside" ]]; then
  shift
  wm_pid=
  if [[ "${1:-}" == "--window-manager" ]]; then
    shift
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    sleep 0.5
  fi
  status=0
  "$@" || status=$?
  if [[ -n "$wm_pid" ]]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  exit "$status"
fi

scratch=$(mktemp -d /tmp/kt-webshell.XXXXXX)
session=
# The live processes of the session's process group, by pid.
members() {
  local file line fields
  for file in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$file" || continue
    read -r -a fields <<<"${line##*) }"
    [[ ${fields[2]} == "$session" && ${fields[0]} != [ZX] ]] || continue
    file=${file%/stat}
    echo "${file#/proc/}"
  done
}
# The session runs as a job of its own process group, so that a signal to this script ends all
# of it (the time namespace's unshare ignores SIGTERM while its child runs). What its bus started
# (the document portal with its mount in the runtime folder, a keyring) may outlive the bus a
# moment: it is ended too, and the folder goes once nothing uses it.
cleanup() {
  set +e
  if [[ -n $session ]]; then
    local left _
    mapfile -t left < <(members)
    ((${#left[@]})) && kill -TERM "${left[@]}" 2>/dev/null
    wait "$session" 2>/dev/null
    for _ in $(seq 100); do
      mapfile -t left < <(members)
      ((${#left[@]})) || break
      sleep 0.1
    done
    ((${#left[@]})) && kill -KILL "${left[@]}" 2>/dev/null
  fi
  # A mount left by a portal that was killed.
  local mount
  for mount in $(awk -v dir="$scratch/" 'index($5, dir) == 1 {print $5}' /proc/self/mountinfo); do
    fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$scratch"/{home,data,config,cache,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
export NO_AT_BRIDGE=1 GTK_A11Y=none KELVARA_WEBVIEW_HW_ACCEL=${KELVARA_WEBVIEW_HW_ACCEL:-never}
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
# On clocks that read minutes, as on a machine booted just before the run.
set -m
"$(dirname "$0")/with-recent-boot" xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- "$0" --inside "$@" &
session=$!
set +m
status=0
wait "$session" || status=$?
exit "$status"
