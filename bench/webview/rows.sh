#!/usr/bin/env bash
# Language switch and streaming frame rate with 20 and with 2,000 transcript rows, on each
# compositing path (signed_in.sh: needs root).
#   bench/webview/rows.sh [BUILD_DIR] [SECONDS] [PATHS]   (PATHS default "never always")
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
for path in ${3:-never always}; do
  KELVARA_WEBVIEW_HW_ACCEL=$path "$here/signed_in.sh" rows.mjs "$build" "${2:-10}" || exit
done
