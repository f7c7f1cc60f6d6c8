#!/usr/bin/env bash
# Runs on a virtual X display: starts the demo, lets it draw, saves its
# window as PNG and quits it with q.   headless_run.sh DEMO SCREENSHOT [KEYS]
# KEYS, a space-separated list of xdotool key names, replaces the walk to
# the usual view below. The window is saved by the build's window_shot
# (tools/), found beside the build's demo or named by DRIFTGLOW_WINDOW_SHOT.
set -euo pipefail
demo=$1
shot=$2
keys=${3:-}
window_shot=${DRIFTGLOW_WINDOW_SHOT:-$(dirname "$demo")/../tools/window_shot}
[ -x "$window_shot" ] || { echo "headless_run.sh: no window_shot at $window_shot" >&2; exit 1; }
"$demo" &
pid=$!
wid=$(timeout 20 xdotool search --sync --name '^OpenGL Driftglow example$' | head -n 1)
# Without a window manager the window sits at (-1, -1), partly off the screen.
xdotool windowmove --sync "$wid" 0 0 2>/dev/null || true
sleep 1
# Walk forward 22 steps from the start position, turn left 136 degrees,
# look down 16 (2 degrees a press) and step back 12, so that the three
# blocks, the teapot and the three smoke puffs are all in view.
moves=()
for _ in $(seq 22); do moves+=(w); done
for _ in $(seq 68); do moves+=(Left); done
for _ in $(seq 8); do moves+=(Down); done
for _ in $(seq 12); do moves+=(x); done
if [ -n "$keys" ]; then
    read -r -a moves <<<"$keys"
fi
xdotool key --delay 5 --window "$wid" "${moves[@]}" 2>/dev/null || true
sleep 2
"$window_shot" "$wid" "$shot"
# xdotool reports an X error from its focus query here although the key arrives.
xdotool key --window "$wid" q 2>/dev/null || true
wait "$pid"
