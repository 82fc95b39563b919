#!/usr/bin/env bash
# Start-up to first paint and to the first screen drawn whole, the application signed out and
# signed in beside the bare window, with the steps between, on each compositing path
# (signed_in.sh with a sound server: needs root).
#   bench/webview/first_screen.sh [BUILD_DIR] [RUNS] [PATHS]   (default 5 launches, "never always")
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
for path in ${3:-never always}; do
  KELVARA_WEBVIEW_HW_ACCEL=$path "$here/signed_in.sh" --sound first_screen.mjs "$build" "${2:-5}" || exit
done
