#!/usr/bin/env bash
# Where the web process's main thread spends a live session, from the engine's own timeline:
# script, style, layout and painting, with each painted area and what forced each layout.
# Runs in the end-to-end harness, so it needs root.
#   bench/webview/live_timeline.sh [BUILD_DIR] [SECONDS] [PATH]   (default 5 s, "auto")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
host=$(sed -n 's/^KT_ACCOUNT_SITE_HOST:STRING=//p' "$build/CMakeCache.txt")
NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--experimental-websocket" KT_E2E_HW_ACCEL=${3:-auto} \
  "$root/tests/e2e/harness.sh" "$build/tests/webshell/kelvara-tolkaro-test" \
  "$build/tests/auth/fake-account-service" "$build/tests/e2e/fake-provider" "$host" \
  "$here/live_timeline.mjs" "${2:-5}"
