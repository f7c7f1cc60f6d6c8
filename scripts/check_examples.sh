#!/usr/bin/env bash
# Runs the examples built in DIR on the current X display and checks what
# they give:   check_examples.sh DIR
# Used on the build tree's examples and on those built against an installed
# package (check_install.sh).
set -euo pipefail
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($dir): $*"; exit 1; }
# The examples end with exit() holding their GL objects, and Mesa unloads
# its driver before a leak check could attribute what it holds (as for the
# demo): leaks are the unit tests' business, behaviour this script's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# textured_quad: a 2x2 picture (red, green / blue, yellow) scaled to 64x64,
# inside a ZIP archive, must fill the window upright.
mkdir -p "$work/images"
/usr/bin/convert \( xc:red xc:lime +append \) \( xc:blue xc:yellow +append \) -append \
    -scale 64x64 -type TrueColor BMP3:"$work/images/checker.bmp"
(cd "$work" && zip -q pictures.zip images/checker.bmp && rm -r images)
"$dir/textured_quad" "$work/pictures.zip" images/checker.bmp "$work/quad.tga" >"$work/out.txt" \
    || fail "textured_quad ended with status $?"
# ImageMagick reads the rows in file order unless told the origin counts.
for check in "64,64 srgb(255,0,0)" "192,64 srgb(0,255,0)" "64,192 srgb(0,0,255)" "192,192 srgb(255,255,0)"; do
    read -r at want <<<"$check"
    got=$(/usr/bin/convert "$work/quad.tga" -auto-orient -format "%[pixel:p{$at}]" info:)
    [ "$got" = "$want" ] || fail "textured_quad: pixel $at is $got, not $want"
done
# The same picture as DXT1 DDS (ImageMagick writes the top row first): its
# compressed blocks reach GL without the program loading entry points, and
# DDS keeps the file's row order, so the picture stands on its head.
mkdir -p "$work/images"
/usr/bin/convert \( xc:red xc:lime +append \) \( xc:blue xc:yellow +append \) -append \
    -scale 64x64 -define dds:compression=dxt1 -define dds:mipmaps=0 DDS:"$work/images/checker.dds"
(cd "$work" && zip -q dds.zip images/checker.dds && rm -r images)
"$dir/textured_quad" "$work/dds.zip" images/checker.dds "$work/dds.tga" >"$work/out.txt" \
    || fail "textured_quad with a DDS file ended with status $?"
for check in "64,64 srgb(0,0,255)" "192,64 srgb(255,255,0)" "64,192 srgb(255,0,0)" "192,192 srgb(0,255,0)"; do
    read -r at want <<<"$check"
    got=$(/usr/bin/convert "$work/dds.tga" -auto-orient -format "%[pixel:p{$at}]" info:)
    [ "$got" = "$want" ] || fail "textured_quad, DDS: pixel $at is $got, not $want"
done
status=0
"$dir/textured_quad" "$work/pictures.zip" images/missing.bmp "$work/none.tga" 2>"$work/err.txt" >/dev/null \
    || status=$?
[ "$status" -eq 1 ] || fail "textured_quad with a missing member: status $status, not 1"
grep -qx 'Cannot load "images/missing.bmp"' "$work/err.txt" || fail "textured_quad: no Cannot load line"
grep -qx 'textured_quad: images/missing.bmp: NotFound' "$work/err.txt" || fail "textured_quad: no status for the missing member"
echo "not a bmp, only text past the file header" >"$work/broken.bmp"
(cd "$work" && zip -q broken.zip broken.bmp && rm broken.bmp)
status=0
"$dir/textured_quad" "$work/broken.zip" broken.bmp "$work/none.tga" 2>"$work/err.txt" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "textured_quad with a broken member: status $status, not 1"
grep -qx 'textured_quad: broken.bmp: Refused: BmpLoader: broken.bmp (in '"$work"'/broken.zip): no BM signature' \
    "$work/err.txt" || fail "textured_quad: the refusal does not name the member and its archive: $(cat "$work/err.txt")"
[ ! -e "$work/none.tga" ] || fail "textured_quad wrote a screenshot without a texture"

# load_level: a level of every format from a folder and from a ZIP archive
# loads whole; with a broken image and a missing member among them, those
# two are named, the rest still load, and the status says so.
mkdir -p "$work/level/sub"
/usr/bin/convert -size 96x64 gradient:red-blue BMP3:"$work/level/a.bmp"
/usr/bin/convert -size 64x64 plasma:fractal -seed 1 "$work/level/b.TGA"
/usr/bin/convert -size 50x70 gradient:green-yellow "$work/level/sub/c.png"
/usr/bin/convert -size 128x128 gradient:white-black -quality 90 "$work/level/sub/d.jpg"
/usr/bin/convert -size 64x64 gradient:blue-white -define dds:compression=dxt1 "$work/level/e.dds"
echo "not an image" >"$work/level/readme.txt"
(cd "$work/level" && zip -qr ../level.zip .)
"$dir/load_level" "$work/level" >"$work/out.txt" || fail "load_level on a folder ended with status $?"
grep -qx 'Loaded 5 of 5 images' "$work/out.txt" || fail "load_level on a folder: $(cat "$work/out.txt")"
[ "$(grep -c '^\[[1-5]/5\] ' "$work/out.txt")" -eq 5 ] && grep -qx "\[5/5\] $work/level/sub/d.jpg" "$work/out.txt" \
    || fail "load_level: no progress line per image: $(cat "$work/out.txt")"
"$dir/load_level" "$work/level.zip" --threads 2 >"$work/out.txt" || fail "load_level on a ZIP ended with status $?"
grep -qx 'Loaded 5 of 5 images' "$work/out.txt" || fail "load_level on a ZIP: $(cat "$work/out.txt")"
echo "not a png" >"$work/level/sub/broken.png"
status=0
"$dir/load_level" "$work/level" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || fail "load_level with a broken image: status $status, not 1"
grep -qx "Failed: $work/level/sub/broken.png (Refused: PngLoader: $work/level/sub/broken.png: not a PNG file)" \
    "$work/out.txt" || fail "load_level: the broken image is not named with its status and reason: $(cat "$work/out.txt")"
grep -qx 'Loaded 5 of 6 images' "$work/out.txt" || fail "load_level with a broken image: $(cat "$work/out.txt")"
grep -qx "No loader for $work/level/sub/broken.png !!!" "$work/err.txt" || fail "load_level: no No-loader line"
(cd "$work/level" && zip -qr ../broken-level.zip .)
status=0
"$dir/load_level" "$work/broken-level.zip" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || fail "load_level on a ZIP with a broken image: status $status, not 1"
grep -qx "Failed: sub/broken.png (Refused: PngLoader: sub/broken.png (in $work/broken-level.zip): not a PNG file)" \
    "$work/out.txt" || fail "load_level: the broken member is not named with its archive: $(cat "$work/out.txt")"

# driftglow-gpuinfo: the report, both lists and the groups, and a group that
# goes missing with its extension.
gpuinfo() { "$dir/driftglow-gpuinfo" >"$work/info.txt" 2>/dev/null || fail "driftglow-gpuinfo: status $?"; }
gpuinfo
[ "$(head -n 1 "$work/info.txt")" = "Graphics card and driver information:" ] || fail "gpuinfo: no driver report"
grep -q '^Renderer: ' "$work/info.txt" || fail "gpuinfo: no renderer line"
grep -qE '^GL extensions \([1-9][0-9]*\):$' "$work/info.txt" || fail "gpuinfo: no GL extension list"
grep -qE '^GLX extensions \([1-9][0-9]*\):$' "$work/info.txt" || fail "gpuinfo: no GLX extension list"
grep -qx '    GL_EXT_framebuffer_object' "$work/info.txt" || fail "gpuinfo: GL_EXT_framebuffer_object not listed"
grep -qx '    GLX_SGIX_fbconfig' "$work/info.txt" || fail "gpuinfo: GLX_SGIX_fbconfig not listed"
grep -q '^    yes   Framebuffer objects (EXT_framebuffer_object yes): 17 entry points$' "$work/info.txt" \
    || fail "gpuinfo: framebuffer objects not offered"
grep -q '^    no    Register combiners (NV_register_combiners no)' "$work/info.txt" \
    || fail "gpuinfo: register combiners offered by llvmpipe"
grep -q '^    yes   GLX_SGIX_fbconfig: 6 entry point(s), 6 fetched$' "$work/info.txt" \
    || fail "gpuinfo: GLX_SGIX_fbconfig group not fetched"
MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object gpuinfo
grep -q '^    no    Framebuffer objects (EXT_framebuffer_object no)' "$work/info.txt" \
    || fail "gpuinfo: framebuffer objects still offered with the extension hidden"
! grep -qx '    GL_EXT_framebuffer_object' "$work/info.txt" || fail "gpuinfo: hidden extension still listed"

# soft_particle: the puff sinks into the floor. Down the middle column,
# without the fade it ends in one step to the floor; with it, it thins out
# to the floor row by row. Above, far from the floor, both are the same.
column() {  # TGA: grey levels of rows 95..144 of column 160, top first
    /usr/bin/convert "$1" -auto-orient -crop 1x50+160+95 +repage -colorspace Gray -depth 8 gray:- | od -An -tu1 -v
}
"$dir/soft_particle" "$work/soft.tga" || fail "soft_particle ended with status $?"
"$dir/soft_particle" "$work/hard.tga" --hard || fail "soft_particle --hard ended with status $?"
# --hard before the name is the same request.
"$dir/soft_particle" --hard "$work/hard-first.tga" || fail "soft_particle --hard NAME ended with status $?"
cmp -s "$work/hard.tga" "$work/hard-first.tga" || fail "soft_particle: --hard before the name draws another frame"
paste <(column "$work/hard.tga" | tr -s ' ' '\n' | grep .) <(column "$work/soft.tga" | tr -s ' ' '\n' | grep .) \
    >"$work/columns.txt"
[ "$(wc -l <"$work/columns.txt")" -eq 50 ] || fail "soft_particle: the pictures are too small"
awk '
    function abs(v) { return v < 0 ? -v : v }
    NR == 1 { top_hard = $1; top_soft = $2 }
    NR > 1 { if (abs($1 - h) > step_hard) step_hard = abs($1 - h); if (abs($2 - s) > step_soft) step_soft = abs($2 - s) }
    { h = $1; s = $2; floor_level = $2 }
    END {
        if (top_hard < 150 || abs(top_hard - top_soft) > 2) { print "the puff differs far from the floor: " top_hard " " top_soft; exit 1 }
        if (step_hard < 100) { print "no hard edge without the fade (largest step " step_hard ")"; exit 1 }
        if (step_soft > 20) { print "a step of " step_soft " with the fade"; exit 1 }
        if (floor_level > 100) { print "no floor below the puff (" floor_level ")"; exit 1 }
    }' "$work/columns.txt" >"$work/why.txt" || fail "soft_particle: $(cat "$work/why.txt")"

echo "examples in $dir: textured quad (BMP and DDS), load level, gpuinfo and soft particle ok"
