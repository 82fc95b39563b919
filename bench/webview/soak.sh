#!/usr/bin/env bash
# The UI process's resident memory over a long session of two normal live channels against the
# local fake provider, through the application's own screens. Runs in the end-to-end harness (a
# private network and mount namespace with the fake account service and the fake provider, a
# sound server playing speech, a keyring and a display), so it needs root.
#   bench/webview/soak.sh [BUILD_DIR] [MINUTES]   (default 10)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
minutes=${2:-10}
host=$(sed -n 's/^KT_ACCOUNT_SITE_HOST:STRING=//p' "$build/CMakeCache.txt")
exec "$root/tests/e2e/harness.sh" "$build/tests/webshell/kelvara-tolkaro-test" \
  "$build/tests/auth/fake-account-service" "$build/tests/e2e/fake-provider" "$host" \
  "$here/soak.mjs" "$minutes"
