#!/usr/bin/env bash
# Drives the real demo binary on the current X display: window size and
# title, frames drawn, input survived, quit keys end it with status 0.
set -u
demo=$1
title='OpenGL Driftglow example'
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT

# The demo keeps its GL objects until the process ends, and Mesa unloads its
# driver before a leak check could attribute what it holds: leaks are the
# unit tests' business, behaviour this script's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
    echo "FAIL: $*"
    [ -s "$work/err.txt" ] && { echo "demo's standard error:"; cat "$work/err.txt"; }
    exit 1
}

start_demo() {
    "$demo" >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    # Other tests open and close windows on the same display: a search that
    # meets one closing dies of BadWindow, so search again until 20 s pass.
    wid=
    for _ in $(seq 200); do
        wid=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || fail "no window titled '$title'"
}

# Waits for the demo to end and checks its status.
expect_exit_zero() {
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "demo still running after $1"
    wait "$pid"; local status=$?
    pid=
    [ "$status" -eq 0 ] || fail "status $status after $1"
}

start_demo
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 640 ] && [ "$HEIGHT" = 480 ] || fail "window is ${WIDTH}x${HEIGHT}, not 640x480"
[ "$(xdotool getwindowname "$wid")" = "$title" ] || fail "title differs"

sleep 1
xwd -silent -id "$wid" >"$work/frame.xwd" || fail "xwd failed"
mean=$(/usr/bin/convert "xwd:$work/frame.xwd" -colorspace Gray -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.2) }' || fail "window shows only the clear colour (mean $mean)"

xdotool key --window "$wid" w w a d x Up Up Left Right Down z 2>/dev/null
for p in "100 100" "200 150" "320 240" "50 400"; do
    # shellcheck disable=SC2086
    xdotool mousemove --window "$wid" $p 2>/dev/null
    sleep 0.1
done
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "demo died while handling input: $(cat "$work/err.txt")"

xdotool key --window "$wid" q 2>/dev/null
expect_exit_zero "q"

for k in Escape Q; do
    start_demo
    sleep 0.5
    xdotool key --window "$wid" "$k" 2>/dev/null
    expect_exit_zero "$k"
done
echo "demo window: size, title, frames, input and quit keys ok"
