#!/usr/bin/env bash
# Every X server and compositor a test starts ends with that test, however
# the test ends. The tests that start them carry RISUEM_SERVERS_OF=<tag>
# into their servers' environment. Run after those tests: none of theirs
# is left. Then a test is killed while its X server and weston run: they
# end too.
set -euo pipefail
tag="$1"
desktops="$2" # tst_desktops
killed="$tag/killed"

# "name pid" of each living server whose environment holds
# RISUEM_SERVERS_OF=$1.
servers_of() {
    local p name
    for p in $(pgrep -x 'Xvfb|weston|Xwayland'); do
        { tr '\0' '\n' < "/proc/$p/environ" | grep -qxF "RISUEM_SERVERS_OF=$1" && read -r name < "/proc/$p/comm" &&
            echo "$name $p"; } 2>/dev/null || true
    done
}

# Fails if any of them is left, and ends those.
none_left() {
    local left
    left="$(servers_of "$1")"
    [ -z "$left" ] && return 0
    echo "FAIL: $2:" >&2
    ps -o pid,ppid,etime,args -p "$(awk '{print $2}' <<< "$left" | paste -sd,)" >&2 || true
    # shellcheck disable=SC2046
    kill $(awk '{print $2}' <<< "$left") 2>/dev/null || true
    return 1
}

none_left "$tag" "servers the suite's tests started are still running"

command -v weston >/dev/null || { echo "SKIP: weston is not installed (tools/test installs it)"; exit 77; }
# The test is stopped as soon as its weston shows (it ends less than a
# second later), then killed; a test that ended first is run again.
for attempt in 1 2 3 4 5; do
    RISUEM_SERVERS_OF="$killed" "$desktops" waylandWorkArea:xwayland >/dev/null 2>&1 &
    test_pid=$!
    caught=0
    while kill -0 "$test_pid" 2>/dev/null; do
        if grep -q '^weston ' <<< "$(servers_of "$killed")"; then
            kill -STOP "$test_pid" && caught=1
            break
        fi
    done
    [ "$caught" = 1 ] && break
    wait "$test_pid" 2>/dev/null || true
    none_left "$killed" "left by a test that ended" || exit 1
done
[ "$caught" = 1 ] || { echo "FAIL: no weston was seen in $attempt runs of $desktops" >&2; exit 1; }
servers="$(servers_of "$killed")"
grep -q '^Xvfb ' <<< "$servers" || { echo "FAIL: weston runs without the test's Xvfb" >&2; exit 1; }
kill -KILL "$test_pid"
wait "$test_pid" 2>/dev/null || true
# They end within the time a server takes to stop.
for _ in $(seq 300); do
    [ -z "$(servers_of "$killed")" ] && break
    sleep 0.1
done
none_left "$killed" "servers outlived the test that was killed"
echo "ended with the killed test: $(awk '{print $1}' <<< "$servers" | paste -sd' ')"
