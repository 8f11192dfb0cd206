#!/usr/bin/env bash
# risuem-share end to end, as a person and a screen reader meet it: a
# private X server, a private session bus with the accessibility bus on,
# a stand-in file manager on that bus, and share_e2e.py driving the real
# program with xdotool and AT-SPI, in an English (en) or a Russian (ru)
# session.
set -euo pipefail
share="$1"
render="$2"
session="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(mktemp -d)"
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

for tool in Xvfb xdpyinfo xdotool xclip dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi, PIL' 2>/dev/null || { echo "FAIL: python3-pyatspi or python3-pil is missing" >&2; exit 1; }

# The servers are sent SIGTERM when this script ends, however it ends.
# Without -noreset the server starts over when its last client leaves
# (the readiness probe below is one), refusing the program meanwhile.
exec 5>"$scratch/display"
setpriv --pdeathsig TERM Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 300); do [ "$(wc -l < "$scratch/display")" -ge 1 ] && break; sleep 0.1; done
[ "$(wc -l < "$scratch/display")" -ge 1 ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "FAIL: Xvfb on $DISPLAY takes no client" >&2; exit 1; }

mkdir -m 700 "$scratch/runtime" "$scratch/home" "$scratch/config"
export XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
: > "$scratch/address"
setpriv --pdeathsig TERM dbus-daemon --session --nofork --print-address=6 6>"$scratch/address" &
pids+=($!)
for _ in $(seq 300); do [ "$(wc -l < "$scratch/address")" -ge 1 ] && break; sleep 0.1; done
[ "$(wc -l < "$scratch/address")" -ge 1 ] || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -1 "$scratch/address")"
export DBUS_SESSION_BUS_ADDRESS
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

if [ "$session" = ru ]; then
    export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 LANGUAGE=ru
else
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
fi
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
exec /usr/bin/python3 "$here/share_e2e.py" "$share" "$render" "$session" "$scratch"
