#!/usr/bin/env bash
# Bridge round trip and event burst in the application's web view, on a private display, bus
# and keyring.   bench/webview/bridge.sh [BUILD_DIR] [CALLS] [EVENTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
support=$root/tests/support
exec "$support/webshell-session.sh" bash -c 'KT_SAVED_DISPLAY=$DISPLAY exec "$@"' _ \
  "$support/with-keyring" node "$here/bridge.mjs" "$build/tests/webshell/kelvara-tolkaro-test" "${2:-1000}" "${3:-1000}"
