#!/usr/bin/env bash
# Runs on a virtual X display: starts the demo, lets it draw, saves its
# window as PNG and quits it with q.   headless_run.sh DEMO SCREENSHOT
set -euo pipefail
demo=$1
shot=$2
"$demo" &
pid=$!
wid=$(timeout 20 xdotool search --sync --name '^OpenGL Driftglow example$' | head -n 1)
sleep 3
xwd -silent -id "$wid" | /usr/bin/convert xwd:- "$shot"
# xdotool reports an X error from its focus query here although the key arrives.
xdotool key --window "$wid" q 2>/dev/null || true
wait "$pid"
