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

. "$here/private_session.sh"
mkdir -m 700 "$scratch/home" "$scratch/config"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"

if [ "$session" = ru ]; then
    export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 LANGUAGE=ru
else
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
fi
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
/usr/bin/python3 "$here/share_e2e.py" "$share" "$render" "$session" "$scratch"
