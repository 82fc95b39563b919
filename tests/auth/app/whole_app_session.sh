#!/usr/bin/env bash
# Inside the namespace, display and keyring of whole_app_test.sh: installs the browser stand-in
# as the handler of https links in the private XDG folders, then drives the application.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export DISPLAY=$KT_SAVED_DISPLAY

mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$XDG_DATA_HOME/applications/kt-browser-standin.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Browser stand-in
Exec=$(command -v node) $here/browser_standin.mjs %u
MimeType=x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/https=kt-browser-standin.desktop
LIST

exec node "$here/whole_app_test.mjs"
