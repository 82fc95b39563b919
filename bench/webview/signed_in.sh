#!/usr/bin/env bash
# Runs one of this folder's page benchmarks against the application signed in at the fake account
# service, which the account host resolves to inside a private network and mount namespace (so it
# needs root), on a private display, bus and keyring; with --sound, also a private sound server
# (tests/support/with-pulseaudio), so the workspace finds devices.
#   bench/webview/signed_in.sh [--sound] SCRIPT.mjs BUILD_DIR [ARG...]
# SCRIPT.mjs gets the test build's path and the ARGs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --inside ]]; then
  if [[ $(id -u) != 0 ]] || ! unshare -n -m true 2>/dev/null; then
    [[ ${1:-} == --sound ]] && name=${2:-bench} || name=${1:-bench}
    echo "$(basename "$name" .mjs): needs root and a private network namespace" >&2
    exit 77
  fi
  exec unshare -n -m "$0" --inside "$@"
fi
shift
root=$(cd "$here/../.." && pwd)
support=$root/tests/support
sound=()
if [[ ${1:-} == --sound ]]; then
  sound=("$support/with-pulseaudio")
  shift
fi
script=$1
build=$(cd "${2:-$root/build}" && pwd)
shift 2 || shift $#
host=$(sed -n 's/^KT_ACCOUNT_SITE_HOST:STRING=//p' "$build/CMakeCache.txt")

ip link set lo up
mount --make-rprivate /
dir=$(mktemp -d /tmp/kt-bench-live.XXXXXX)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$build/tests/auth/fake-account-service" 443 "$dir" &
fake_pid=$!
for _ in $(seq 100); do
  [[ -f $dir/ready ]] && break
  sleep 0.1
done
[[ -f $dir/ready ]] || { echo "signed_in: the fake account service did not start" >&2; exit 1; }
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$host" >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
cat /etc/ssl/certs/ca-certificates.crt "$dir/cert.pem" >"$dir/ca-certificates.crt"
mount --bind "$dir/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

# The web process would still be filling its shader cache while the private HOME is removed.
export MESA_SHADER_CACHE_DISABLE=true
"$support/with-app-session" "${sound[@]}" node "$here/$script" "$build/tests/webshell/kelvara-tolkaro-test" "$@"
