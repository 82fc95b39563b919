#!/usr/bin/env bash
# Cold start to first paint and idle memory, the application (its test build, which carries the
# paint probe, and the released program's memory) beside the bare window, on a private display,
# bus and keyring.
#   bench/webview/startup_memory.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec "$root/tests/support/with-app-session" node "$here/startup_memory.mjs" \
  "$build/bench/webview/bench_bare_window" "$build/tests/webshell/kelvara-tolkaro-test" \
  "$build/src/main/kelvara-tolkaro" "${2:-5}" "${3:-3}"
