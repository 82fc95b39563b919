#!/usr/bin/env bash
# scripts/run on a private virtual display, ended by the user's Ctrl-C: the real scripts/run in a
# copy of the scripts folder, with stand-ins for the install step, the build and the application.
# It is started in a process group of its own, as a terminal starts a command, and Ctrl-C is the
# SIGINT the terminal sends that group.
#   run_interrupt_test.sh <scripts/run>
set -uo pipefail
run=$1
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d /tmp/kt-run-interrupt-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root/scripts" "$root/build/src/main" "$scratch/tmp"
cp "$run" "$root/scripts/run"
printf '#!/bin/sh\n' >"$root/scripts/install-deps"
printf '#!/bin/sh\n' >"$root/scripts/build"
# The stand-in records its display and session, says it is up, and then, as KT_TEST_MODE says:
# ends by itself (7), ends at SIGINT with a status of its own (5), or is killed by it.
cat >"$root/build/src/main/kelvara-tolkaro" <<'APP'
#!/usr/bin/env bash
read -r -a stat </proc/$$/stat
{ echo "display=$DISPLAY"; echo "session=${stat[5]}"; } >"$KT_TEST_REPORT"
case $KT_TEST_MODE in
  ends) exit 7 ;;
  handles) trap 'exit 5' INT ;;
  killed) ;;
esac
sleep 300 &
sleeper=$!
trap 'kill $sleeper' EXIT
echo ready >"$KT_TEST_REPORT.ready"
wait
APP
chmod 0755 "$root"/scripts/* "$root/build/src/main/kelvara-tolkaro"

# The live processes of session $1, one "pid command" a line.
in_session() {
  local file line fields
  for file in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$file" || continue
    read -r -a fields <<<"${line##*) }"
    [[ ${fields[3]} == "$1" && ${fields[0]} != [ZX] ]] || continue
    file=${file%/stat}
    echo "${file#/proc/} $(tr '\0' ' ' <"$file/cmdline" 2>/dev/null)"
  done
}

# try MODE [interrupt]: scripts/run with the stand-in; sets status.
try() {
  rm -f "$scratch"/report*
  env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent TMPDIR="$scratch/tmp" \
    KT_VIRTUAL_DISPLAY=1 KT_TEST_MODE="$1" KT_TEST_REPORT="$scratch/report" \
    env --default-signal=INT setsid -w "$root/scripts/run" >"$scratch/output" 2>&1 &
  local script=$! _
  if [[ ${2:-} == interrupt ]]; then
    for _ in $(seq 600); do [[ -e $scratch/report.ready ]] && break; sleep 0.1; done
    kill -INT -- "-$script"
  fi
  wait "$script"
  status=$?
}

try ends
check "ends by itself: the script's status is the application's" test "$status" -eq 7
check "ends by itself: the application had a display" test -n "$(value display)"

for row in "handles 5" "killed 130"; do
  read -r mode expected <<<"$row"
  try "$mode" interrupt
  session=$(value session)
  check "Ctrl-C, $mode: the application was up" test -n "$session"
  check "Ctrl-C, $mode: the script's status is the application's ($expected)" test "$status" -eq "$expected"
  left=$(in_session "$session")
  check "Ctrl-C, $mode: the display and everything on it ended" test -z "$left"
  [[ -n $left ]] && sed 's/^/still running: /' <<<"$left" && for pid in $(cut -d' ' -f1 <<<"$left"); do kill "$pid"; done
  check "Ctrl-C, $mode: the script's folder is removed" test -z "$(ls -A "$scratch/tmp")"
done

((failures == 0)) || { sed 's/^/last output: /' "$scratch/output"; echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
