#!/usr/bin/env bash
# The front end under a live session, in the application's workspace page (signed_in.sh: needs
# root for the fake account service's private namespace).
#   bench/webview/live_session.sh [BUILD_DIR] [SECONDS]   (default 20; 60 for the full minute)
# Not the end-to-end harness: it plays speech in a loop and forces GL rendering, and this
# measures the page alone, rendered as the other benchmarks render it.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/signed_in.sh" live_session.mjs "${1:-$here/../../build}" "${2:-20}"
