# Sourced by the tests that meet a program as a person and a screen reader
# do: a private X server and a private session bus with the accessibility
# bus switched on. Needs $scratch (a folder of the test's) and the array
# pids, whose processes the test ends; exports DISPLAY, XDG_RUNTIME_DIR and
# DBUS_SESSION_BUS_ADDRESS.

# The servers are sent SIGTERM when the test ends, however it ends.
# Without -noreset the server starts over when its last client leaves
# (the readiness probe below is one), refusing the program meanwhile.
exec 5>"$scratch/display"
setpriv --pdeathsig TERM Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 5>&-
# The number is whole once its line ends; the server is ready only once a
# client really gets through.
for _ in $(seq 300); do [ "$(wc -l < "$scratch/display")" -ge 1 ] && break; sleep 0.1; done
[ "$(wc -l < "$scratch/display")" -ge 1 ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"
for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "FAIL: Xvfb on $DISPLAY takes no client" >&2; exit 1; }

mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
: > "$scratch/address"
setpriv --pdeathsig TERM dbus-daemon --session --nofork --print-address=6 6>"$scratch/address" &
pids+=($!)
for _ in $(seq 300); do [ "$(wc -l < "$scratch/address")" -ge 1 ] && break; sleep 0.1; done
[ "$(wc -l < "$scratch/address")" -ge 1 ] || { echo "FAIL: dbus-daemon did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -1 "$scratch/address")"
export DBUS_SESSION_BUS_ADDRESS
# What a screen reader does when it starts: switch accessibility on.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
