#!/usr/bin/env bash
# whole_app_test.sh APP FAKE_SERVICE HOST
#
# The unmodified application against the fake account service, as root inside a private network
# and mount namespace: HOST resolves to 127.0.0.1 through a bind-mounted hosts file, the fake
# listens on 127.0.0.1:443, and its certificate is appended to a bind-mounted copy of the system
# CA bundle. Inside: a virtual display, a private bus with a gnome-keyring, and the page driven
# through WebKitWebDriver (whole_app_test.mjs). Nothing leaves the namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../../support" && pwd)

if [[ ${1:-} != --inside ]]; then
  if [[ $(id -u) != 0 ]]; then
    echo "whole_app_test: needs root for a private network namespace" >&2
    exit 77
  fi
  if ! unshare -n -m true 2>/dev/null; then
    echo "whole_app_test: this machine allows no private network namespace" >&2
    exit 77
  fi
  exec unshare -n -m "$0" --inside "$@"
fi
shift
app=$1 fake=$2 host=$3

ip link set lo up
mount --make-rprivate /
dir=$(mktemp -d /tmp/kt-whole-app.XXXXXX)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

"$fake" 443 "$dir" &
fake_pid=$!
for _ in $(seq 100); do
  [[ -f $dir/ready ]] && break
  sleep 0.1
done
[[ -f $dir/ready ]] || { echo "whole_app_test: the fake account service did not start" >&2; exit 1; }

printf '127.0.0.1 localhost %s\n::1 localhost\n' "$host" >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
cat /etc/ssl/certs/ca-certificates.crt "$dir/cert.pem" >"$dir/ca-certificates.crt"
mount --bind "$dir/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

export KT_WHOLE_APP_DIR=$dir KT_ACCOUNT_HOST=$host KT_APP=$app NODE_EXTRA_CA_CERTS=$dir/cert.pem
export KELVARA_WEBVIEW_HW_ACCEL=default
# The web process would still be filling its shader cache while the private HOME is removed.
export MESA_SHADER_CACHE_DISABLE=true
# The second launch of the browser stand-in must reach the instance the driver started.
export KELVARA_TEST_AUTOMATION_UNIQUE=1
# with-keyring hides the display from the keyring daemon; the session script gives it back.
"$support/webshell-session.sh" bash -c 'KT_SAVED_DISPLAY=$DISPLAY exec "$0" bash "$1"' \
  "$support/with-keyring" "$here/whole_app_session.sh"
