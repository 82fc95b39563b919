#!/usr/bin/env bash
# tests/support/webshell-session.sh leaves nothing behind: its private folder goes and what it
# started ends, whether its command ends by itself or the script is told to stop.
#   webshell_session_test.sh <tests/support/webshell-session.sh>
set -uo pipefail
session_script=$1
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d /tmp/kt-session-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The command records its private HOME, writes into it and then, as its argument says, ends with
# 3 or waits with a child of its own.
cat >"$scratch/command" <<'COMMAND'
#!/usr/bin/env bash
echo "home=$HOME" >"$KT_TEST_REPORT"
echo kept >"$HOME/file"
[[ $1 == ends ]] && exit 3
sleep 300 &
echo "ready" >>"$KT_TEST_REPORT"
wait
COMMAND
chmod +x "$scratch/command"

# The live processes that carry HOME=$1 in their environment, one "pid command" a line: all that
# the session started has it.
carrying() {
  local file pid
  for file in $(grep -lzxF "HOME=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}; pid=${pid%/environ}
    alive "$pid" && echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# try MODE [SIGNAL]: a session around the command; with SIGNAL, sent to the script once the
# command is up. The script is started with SIGINT at its default, as a terminal starts it (a
# background job of this shell would ignore it). Sets status, and stuck when the script outlived
# the signal by a minute (it is then killed).
try() {
  stuck=0
  rm -f "$scratch/report"
  KT_TEST_REPORT="$scratch/report" env --default-signal=INT "$session_script" "$scratch/command" "$1" \
    >"$scratch/output" 2>&1 &
  local script=$! _
  if [[ -n ${2:-} ]]; then
    for _ in $(seq 600); do grep -qx ready "$scratch/report" 2>/dev/null && break; sleep 0.1; done
    kill "-$2" "$script"
    for _ in $(seq 600); do alive "$script" || break; sleep 0.1; done
    if alive "$script"; then
      stuck=1
      kill -KILL "$script"
    fi
  fi
  wait "$script"
  status=$?
}

for row in "ends - 3" "waits TERM 143" "waits INT 130"; do
  read -r mode signal expected <<<"$row"
  [[ $signal == - ]] && signal=
  try "$mode" "$signal"
  what="$mode${signal:+ (SIG$signal)}"
  home=$(value home)
  check "$what: the command ran in a private home" test -n "$home"
  check "$what: the script ended" test "$stuck" -eq 0
  check "$what: the script's status is $expected" test "$status" -eq "$expected"
  check "$what: the private folder is removed" test ! -e "${home%/home}"
  left=$(carrying "$home")
  check "$what: everything the session started ended" test -z "$left"
  [[ -n $left ]] && sed 's/^/still running: /' <<<"$left" && for pid in $(cut -d' ' -f1 <<<"$left"); do kill "$pid"; done
done

((failures == 0)) || { sed 's/^/last output: /' "$scratch/output"; echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
