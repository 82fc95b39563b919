#!/usr/bin/env bash
# Bridge round trip and event burst in the application's web view, on a private display, bus
# and keyring.   bench/webview/bridge.sh [BUILD_DIR] [CALLS] [EVENTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec "$root/tests/support/with-app-session" node "$here/bridge.mjs" "$build/tests/webshell/kelvara-tolkaro-test" "${2:-1000}" "${3:-1000}"
