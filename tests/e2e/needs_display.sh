#!/usr/bin/env bash
# Runs the command when there is an X display; otherwise ends with status
# 77, which CTest counts as skipped: these tests drive windows on a screen.
[ -n "${DISPLAY:-}" ] || { echo "skipped: no DISPLAY (run under xvfb-run for this test)"; exit 77; }
exec "$@"
