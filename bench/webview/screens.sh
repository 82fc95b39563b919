#!/usr/bin/env bash
# Screenshots of every screen on both compositing paths, into OUT_DIR as PREFIX-{software,accelerated}-SCREEN.png
# (signed_in.sh: needs root).
#   bench/webview/screens.sh [BUILD_DIR] [OUT_DIR] [PREFIX]
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
out=$(mkdir -p "${2:-$build/screens}" && cd "${2:-$build/screens}" && pwd)
for path in never:software always:accelerated; do
  KELVARA_WEBVIEW_HW_ACCEL=${path%%:*} "$here/signed_in.sh" screens.mjs "$build" "$out" "${3:-now}-${path##*:}" || exit
done
