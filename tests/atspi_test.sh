#!/usr/bin/env bash
# Starts the real program in a private X server and a private session bus
# with the accessibility bus switched on, as a screen reader finds it, and
# reads its accessible tree with atspi_test.py.
set -euo pipefail
program="$1"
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

for tool in Xvfb xdpyinfo dbus-daemon /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "FAIL: python3-pyatspi is not installed" >&2; exit 1; }

. "$here/private_session.sh"

"$program" &
pids+=($!)
/usr/bin/python3 "$here/atspi_test.py" "${pids[-1]}"
