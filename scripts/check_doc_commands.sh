#!/usr/bin/env bash
# Runs the shell blocks (```sh) of docs/using.md as a reader would, in order,
# on the current X display:   check_doc_commands.sh
# They run in a copy of the tree (its entries linked, build/ left out) with
# a prefix of their own for /opt/driftglow. Then what they made is checked:
# the install block built the five libraries and nothing else, and the
# examples wrote the PNG screenshots they were asked for.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL (docs/using.md): $*"; exit 1; }

tree="$work/tree"
prefix="$work/prefix"
mkdir "$tree"
for entry in "$root"/* "$root"/.[!.]*; do
    [ "$(basename "$entry")" = build ] || ln -s "$entry" "$tree/"
done
awk '/^```sh$/ { block = 1; next } /^```/ { block = 0 } block' "$root/docs/using.md" \
    | sed "s#/opt/driftglow#$prefix#g" >"$work/commands.sh"
[ "$(grep -c . "$work/commands.sh")" -ge 5 ] || fail "no shell blocks to run"
(cd "$tree" && bash -euo pipefail -x "$work/commands.sh") >"$work/log.txt" 2>&1 \
    || { cat "$work/log.txt"; fail "a command of its shell blocks failed"; }

# "builds the five libraries and nothing else"
built=$(cd "$tree/build/lib" && find . -path ./CMakeFiles -prune -o \
    \( -name '*.a' -o -name '*.so*' -o \( -type f -perm -u+x \) \) -printf '%f\n' | sort | tr '\n' ' ')
[ "$built" = "libdriftglow_core.a libdriftglow_gl.a libdriftglow_math.a libdriftglow_resource.a libdriftglow_texture.a " ] \
    || fail "the install block built: $built"
[ ! -e "$prefix/bin" ] || fail "the install block installed programs: $(ls "$prefix/bin")"
for shot in quad.png soft.png hard.png; do
    [ "$(head -c 4 "$tree/$shot" | od -An -c | tr -d ' ')" = '211PNG' ] || fail "$shot is not a PNG file"
done
! cmp -s "$tree/soft.png" "$tree/hard.png" || fail "--hard before the name made the soft picture"
echo "docs/using.md: $(grep -c . "$work/commands.sh") shell lines ran; five libraries built; PNG screenshots written"
