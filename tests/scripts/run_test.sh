#!/usr/bin/env bash
# scripts/run's start path, on the virtual-display branch (which installs and builds nothing),
# with a stand-in application in a build folder of its own.
#   run_test.sh <scripts/run> <tests/support/with-keyring>
set -uo pipefail
run=$1 with_keyring=$2
source "$(dirname "$0")/checks.sh"

scratch=$(mktemp -d /tmp/kt-run-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{build/src/main,home,data,config,cache,tmp}
mkdir -m 0700 "$scratch/runtime"

# The stand-in reports what it finds on its bus, then ends with a status of its own.
cat >"$scratch/build/src/main/kelvara-tolkaro" <<'APP'
#!/usr/bin/env bash
owner() { # owner NAME [BUS-ADDRESS]: the pid that owns NAME
  dbus-send --bus="${2:-$DBUS_SESSION_BUS_ADDRESS}" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}'
}
{
  echo "address=$DBUS_SESSION_BUS_ADDRESS"
  echo "args=$*"
  echo "bus=$(owner org.freedesktop.DBus)"
  echo "keyring=$(owner org.freedesktop.secrets)"
  if [[ ${KT_TEST_PROBE_BUS:-} == 1 ]]; then
    # What a GTK window does at start: activate the accessibility bus.
    a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p")
    echo "a11y_launcher=$(owner org.a11y.Bus)"
    echo "a11y_bus=$([[ -n $a11y ]] && owner org.freedesktop.DBus "$a11y")"
    printf 'probe-secret' | secret-tool store --label=probe service kt-run-test account probe &&
      echo "read=$(secret-tool lookup service kt-run-test account probe)"
  fi
} >"$KT_TEST_REPORT"
exit 7
APP
chmod +x "$scratch/build/src/main/kelvara-tolkaro"

nothing_carries() { # no live process has the bus address in its environment
  local file pid left=0
  for file in $(grep -lzxF -e "DBUS_SESSION_BUS_ADDRESS=$1" -e "DBUS_STARTER_ADDRESS=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}; pid=${pid%/environ}
    alive "$pid" || continue
    echo "still running: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline")"
    left=1
  done
  return "$left"
}
unreachable() { ! dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; }
# scripts/run as the virtual display's inner step; the folders are private to the test.
script_env=(HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
  KT_VIRTUAL_DISPLAY=1 KT_RUN_ON_VIRTUAL_DISPLAY=1 KT_SCREENSHOT="$scratch/shot.png"
  KT_BUILD_DIR="$scratch/build" KT_TEST_REPORT="$scratch/report")

# 1. No session bus: one of its own, with an unlocked keyring; both end with the application.
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "${script_env[@]}" KT_TEST_PROBE_BUS=1 \
  "$run" --an-argument 2>"$scratch/stderr"; status=$?
address=$(value address)
check "the script's status is the application's" test "$status" -eq 7
check "the script reports no error of its own" test ! -s "$scratch/stderr"
check "the application got its arguments" test "$(value args)" = --an-argument
check "the application ran on a bus of the script's" test -n "$address"
check "the bus had its daemon" test -n "$(value bus)"
check "the bus started the accessibility bus" test -n "$(value a11y_launcher)" -a -n "$(value a11y_bus)"
check "a keyring served the bus" test -n "$(value keyring)"
check "the keyring was unlocked: a secret stored and read back" test "$(value read)" = probe-secret
for what in bus keyring a11y_launcher a11y_bus; do
  pid=$(value "$what")
  [[ -n $pid ]] && check "the $what ($pid) ended with the application" gone "$pid"
done
check "nothing started on the bus is left running" nothing_carries "$address"
check "the bus is unreachable afterwards" unreachable "$address"
check "the keyring's folder is removed" test -z "$(ls -A "$scratch/tmp")"
[[ -s $scratch/stderr ]] && sed 's/^/stderr: /' "$scratch/stderr"

# 2. A session bus (here one with no service at all): the application runs on it, and the
# script starts neither a bus nor a keyring.
rm -f "$scratch/report"
"$with_keyring" --no-keyring bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1"; shift; exec "$@"' _ \
  "$scratch/outer" env -u DISPLAY -u WAYLAND_DISPLAY "${script_env[@]}" "$run" --an-argument \
  >"$scratch/stdout" 2>&1; status=$?
check "with a bus, the script's status is the application's" test "$status" -eq 7
check "with a bus, the application runs on it" test "$(value address)" = "$(cat "$scratch/outer")"
check "with a bus, the script starts no keyring" test -z "$(value keyring)"
check "with a bus, the script says nothing of a bus of its own" test -z "$(grep '^run:' "$scratch/stdout")"
grep '^run:' "$scratch/stdout" | sed 's/^/output: /'

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
