#!/usr/bin/env bash
# harness.sh APP FAKE_ACCOUNT FAKE_PROVIDER HOST SCENARIO [ARG...]
#
# Runs the node script SCENARIO (with ARG...) against the unmodified application APP, as root
# inside a private network and mount namespace where nothing leaves the machine:
#   - HOST (the account site) resolves to 127.0.0.1, where FAKE_ACCOUNT listens on port 443;
#     api.openai.com resolves to 127.0.0.2, where FAKE_PROVIDER listens on port 443 (through a
#     bind-mounted /etc/hosts); both certificates are made now and appended to a bind-mounted
#     copy of the system CA bundle;
#   - a virtual display, a private session bus with an unlocked gnome-keyring, private HOME and
#     XDG folders, and https links opened by the browser stand-in (tests/auth/app);
#   - a private PulseAudio server (tests/support/with-pulseaudio) with one more null sink,
#     kt_speech, for translated speech; the ALSA devices "Desk microphone" (kt_mic) and
#     "Translated speech" (kt_speech) besides the default one (the server's defaults); spoken
#     words play in a loop into the microphone bus (kt_micbus, heard through kt_mic) and into
#     kt_out, the default sink (heard through its monitor: system audio).
# Skips (77) when not root or when the machine allows no private namespace.
#
# The scenario sees, besides the usual environment:
#   KT_APP                 the application
#   KT_E2E_DIR             a private scratch folder, removed afterwards
#   KT_ACCOUNT_HOST        the account site's host name
#   KT_ACCOUNT_DIR         the fake account service's folder (cert.pem)
#   KT_ACCOUNT_PID         its pid; KT_FAKE_ACCOUNT, the program, to start another
#   KT_PROVIDER_DIR        the fake provider's folder: its records and fault switches (see
#                          tests/support/fake_provider/fake_provider_main.cpp)
#   KT_PROVIDER_PID        its pid; KT_FAKE_PROVIDER, the program
#   KT_E2E_SCREENSHOTS     where screenshots go (the caller's value, else $KT_E2E_DIR/screenshots)
#   KT_SPEECH_SINK         the null sink for translated speech (its monitor: $KT_SPEECH_SINK.monitor)
#   KT_MIC_WAV, KT_SYSTEM_WAV   the two spoken clips that are playing
#   KT_PULSE_PID, PULSE_SERVER, KT_KEYRING_PASSWORD, KT_KEYRING_DIR   from the helpers
#   NODE_EXTRA_CA_CERTS    both fakes' certificates, so node's fetch trusts them
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../support" && pwd)
standin=$(cd "$here/../auth/app" && pwd)/browser_standin.mjs

# Stage 3: inside the display, keyring and sound server.
if [[ ${1:-} == --session ]]; then
  shift
  export DISPLAY=$KT_SAVED_DISPLAY
  unset KT_SAVED_DISPLAY

  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat >"$XDG_DATA_HOME/applications/kt-browser-standin.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Browser stand-in
Exec=$(command -v node) $standin %u
MimeType=x-scheme-handler/https;
NoDisplay=true
DESKTOP
  cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/https=kt-browser-standin.desktop
LIST

  # The application lists the sound devices ALSA names; these two are routed to the server.
  export KT_SPEECH_SINK=kt_speech
  pactl load-module module-null-sink sink_name="$KT_SPEECH_SINK" rate=48000 channels=2 >/dev/null
  cat >>"$HOME/.asoundrc" <<ALSA
pcm.desk_microphone {
  type pulse
  device kt_mic
  hint { show on description "Desk microphone" ioid Input }
}
pcm.translated_speech {
  type pulse
  device $KT_SPEECH_SINK
  hint { show on description "Translated speech" ioid Output }
}
ALSA
  export KT_MIC_WAV=$KT_E2E_DIR/mic.wav KT_SYSTEM_WAV=$KT_E2E_DIR/system.wav
  espeak-ng -w "$KT_MIC_WAV" "hello, this is the microphone speaking to the application" >/dev/null 2>&1
  espeak-ng -v en-us -w "$KT_SYSTEM_WAV" "and this is the sound of the computer playing a video" >/dev/null 2>&1
  # Each loop ends by itself when the sound server goes away.
  (while paplay --device=kt_micbus "$KT_MIC_WAV" 2>/dev/null; do :; done) &
  mic_feed=$!
  (while paplay --device=kt_out "$KT_SYSTEM_WAV" 2>/dev/null; do :; done) &
  system_feed=$!
  status=0
  node "$@" || status=$?
  kill "$mic_feed" "$system_feed" 2>/dev/null || true
  exit "$status"
fi

# Stage 2: inside the namespace.
if [[ ${1:-} == --inside ]]; then
  shift
  app=$1 fake_account=$2 fake_provider=$3 host=$4
  shift 4

  ip link set lo up
  mount --make-rprivate /
  dir=$(mktemp -d /tmp/kt-e2e.XXXXXX)
  mkdir "$dir/account" "$dir/provider"
  account_pid= provider_pid=
  stop() {
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  }
  cleanup() {
    stop "$provider_pid"
    stop "$account_pid"
    rm -rf "$dir"
  }
  trap cleanup EXIT

  # Their certificates' folders go under $dir, so nothing of theirs outlives the run however
  # they end.
  TMPDIR=$dir "$fake_account" 443 "$dir/account" &
  account_pid=$!
  TMPDIR=$dir "$fake_provider" 127.0.0.2 443 "$dir/provider" &
  provider_pid=$!
  for _ in $(seq 100); do
    [[ -f $dir/account/ready && -f $dir/provider/ready ]] && break
    sleep 0.1
  done
  [[ -f $dir/account/ready ]] || { echo "harness: the fake account service did not start" >&2; exit 1; }
  [[ -f $dir/provider/ready ]] || { echo "harness: the fake provider did not start" >&2; exit 1; }

  printf '127.0.0.1 localhost %s\n127.0.0.2 api.openai.com\n::1 localhost\n' "$host" >"$dir/hosts"
  mount --bind "$dir/hosts" /etc/hosts
  cat "$dir/account/cert.pem" "$dir/provider/cert.pem" >"$dir/fakes.pem"
  cat /etc/ssl/certs/ca-certificates.crt "$dir/fakes.pem" >"$dir/ca-certificates.crt"
  mount --bind "$dir/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

  export KT_APP=$app KT_E2E_DIR=$dir KT_ACCOUNT_HOST=$host
  export KT_ACCOUNT_DIR=$dir/account KT_ACCOUNT_PID=$account_pid KT_FAKE_ACCOUNT=$fake_account
  export KT_PROVIDER_DIR=$dir/provider KT_PROVIDER_PID=$provider_pid KT_FAKE_PROVIDER=$fake_provider
  export KT_E2E_SCREENSHOTS=${KT_E2E_SCREENSHOTS:-$dir/screenshots}
  export NODE_EXTRA_CA_CERTS=$dir/fakes.pem
  mkdir -p "$KT_E2E_SCREENSHOTS"
  # The driver's screenshots never complete with hardware acceleration forced off; a benchmark
  # chooses its path through KT_E2E_HW_ACCEL.
  export KELVARA_WEBVIEW_HW_ACCEL=${KT_E2E_HW_ACCEL:-default}
  # The web process would still be filling its shader cache while the private HOME is removed.
  export MESA_SHADER_CACHE_DISABLE=true
  # A second launch (the browser stand-in's callback link) must reach the instance under test.
  export KELVARA_TEST_AUTOMATION_UNIQUE=1
  # with-keyring hides the display from the keyring daemon; stage 3 gives it back.
  "$support/webshell-session.sh" bash -c 'KT_SAVED_DISPLAY=$DISPLAY exec "$0" "$@"' \
    "$support/with-keyring" "$support/with-pulseaudio" "$0" --session "$@"
  exit
fi

# Stage 1: outside.
if (($# < 5)); then
  echo "usage: harness.sh APP FAKE_ACCOUNT FAKE_PROVIDER HOST SCENARIO [ARG...]" >&2
  exit 2
fi
if [[ $(id -u) != 0 ]]; then
  echo "harness: needs root for a private network namespace" >&2
  exit 77
fi
if ! unshare -n -m true 2>/dev/null; then
  echo "harness: this machine allows no private network namespace" >&2
  exit 77
fi
exec unshare -n -m "$0" --inside "$@"
