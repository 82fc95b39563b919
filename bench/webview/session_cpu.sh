#!/usr/bin/env bash
# Whole-tree CPU at rest after a session and under two live channels, the application beside the
# bare window, on each compositing path (signed_in.sh: needs root).
#   bench/webview/session_cpu.sh [BUILD_DIR] [SECONDS] [PATHS]   (PATHS default "auto never always")
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
for path in ${3:-auto never always}; do
  KELVARA_WEBVIEW_HW_ACCEL=$path "$here/signed_in.sh" session_cpu.mjs "$build" "${2:-10}" || exit
done
