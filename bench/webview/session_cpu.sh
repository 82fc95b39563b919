#!/usr/bin/env bash
# Whole-tree CPU and memory of the application beside the bare window: signed out and signed in,
# at rest after a session, and under two real live channels against the local fake provider, on
# each compositing path. Runs in the end-to-end harness (a private network and mount namespace
# with the fake account service and the fake provider, a sound server playing speech, a keyring
# and a display), so it needs root.
#   bench/webview/session_cpu.sh [BUILD_DIR] [SECONDS] [PATHS] [ROUNDS] [PACE]
#   (default 10 s, PATHS "auto", 3 rounds, 20 transcript events a second on each channel)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
host=$(sed -n 's/^KT_ACCOUNT_SITE_HOST:STRING=//p' "$build/CMakeCache.txt")
for path in ${3:-auto}; do
  KT_E2E_HW_ACCEL=$path "$root/tests/e2e/harness.sh" "$build/tests/webshell/kelvara-tolkaro-test" \
    "$build/tests/auth/fake-account-service" "$build/tests/e2e/fake-provider" "$host" \
    "$here/session_cpu.mjs" "${2:-10}" "${4:-3}" "${5:-20}"
done
