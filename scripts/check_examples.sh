#!/usr/bin/env bash
# Runs the examples built in DIR on the current X display (the headless ones
# with DISPLAY unset) and checks what they give:   check_examples.sh DIR
# With --headless, only those that need no display (and no X server at all).
# Used on the build tree's examples and on those built against an installed
# package (check_install.sh).
set -euo pipefail
dir=$1
windowed=yes
[ "${2:-}" = "--headless" ] && windowed=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL ($dir): $*"; exit 1; }
# The examples end with exit() holding their GL objects, and Mesa unloads
# its driver before a leak check could attribute what it holds (as for the
# demo): leaks are the unit tests' business, behaviour this script's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Without a display: driftglow-gpuinfo reports through a headless EGL
# context (also with --egl on one), the same groups and GL extensions as on
# GLX, the EGL list instead of the GLX one.
if [ -n "$windowed" ]; then
    "$dir/driftglow-gpuinfo" >"$work/info-glx.txt" 2>/dev/null || fail "driftglow-gpuinfo: status $?"
fi
env -u DISPLAY "$dir/driftglow-gpuinfo" >"$work/info-egl.txt" 2>"$work/err.txt" \
    || fail "driftglow-gpuinfo without a display: status $? $(cat "$work/err.txt")"
infos=("$work/info-egl.txt")
if [ -n "$windowed" ]; then
    "$dir/driftglow-gpuinfo" --egl >"$work/info-egl-flag.txt" 2>/dev/null || fail "driftglow-gpuinfo --egl: status $?"
    infos+=("$work/info-egl-flag.txt")
fi
for info in "${infos[@]}"; do
    [ "$(head -n 1 "$info")" = "Graphics card and driver information:" ] || fail "gpuinfo on EGL: no driver report"
    grep -qE '^EGL extensions \([1-9][0-9]*\):$' "$info" || fail "gpuinfo on EGL: no EGL extension list"
    grep -qx '    EGL_KHR_create_context' "$info" || fail "gpuinfo on EGL: EGL_KHR_create_context not listed"
    ! grep -q '^GLX' "$info" || fail "gpuinfo on EGL: GLX lines"
    grep -q '^    yes   Framebuffer objects (EXT_framebuffer_object yes): 17 entry points$' "$info" \
        || fail "gpuinfo on EGL: framebuffer objects not offered"
    [ -n "$windowed" ] || continue
    diff <(grep -E '^    (yes |no  |some)  [A-Z]' "$work/info-glx.txt" | grep -v '  GLX_') \
        <(grep -E '^    (yes |no  |some)  [A-Z]' "$info") >"$work/why.txt" \
        || fail "gpuinfo on EGL: other groups than on GLX: $(cat "$work/why.txt")"
    diff <(sed -n '/^GL extensions/,/^$/p' "$work/info-glx.txt") <(sed -n '/^GL extensions/,/^$/p' "$info") \
        >/dev/null || fail "gpuinfo on EGL: another GL extension list than on GLX"
done

# headless_thumbnail, with no display at all: a 64x32 picture (red, green /
# blue, yellow) shrunk into 16x16 keeps its proportions and stands upright.
/usr/bin/convert \( xc:red xc:lime +append \) \( xc:blue xc:yellow +append \) -append -scale '64x32!' \
    -type TrueColor "$work/wide.png"
env -u DISPLAY "$dir/headless_thumbnail" "$work/wide.png" "$work/thumb.png" 16 >"$work/out.txt" \
    || fail "headless_thumbnail ended with status $?"
grep -qx "$work/thumb.png: 16x8" "$work/out.txt" || fail "headless_thumbnail: $(cat "$work/out.txt")"
got=$(/usr/bin/convert "$work/thumb.png" -format '%w %h %[pixel:p{3,2}] %[pixel:p{12,2}] %[pixel:p{3,6}] %[pixel:p{12,6}]' info:)
[ "$got" = "16 8 srgb(255,0,0) srgb(0,255,0) srgb(0,0,255) srgb(255,255,0)" ] || fail "headless_thumbnail: $got"
status=0
env -u DISPLAY "$dir/headless_thumbnail" "$work/missing.png" "$work/none.png" 2>"$work/err.txt" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "headless_thumbnail with a missing image: status $status, not 1"
grep -qx "Cannot load \"$work/missing.png\"" "$work/err.txt" || fail "headless_thumbnail: no Cannot load line"
[ ! -e "$work/none.png" ] || fail "headless_thumbnail wrote a thumbnail without an image"

if [ -z "$windowed" ]; then
    echo "examples in $dir without a display: gpuinfo on EGL and headless thumbnail ok"
    exit 0
fi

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

echo "examples in $dir: textured quad (BMP and DDS), load level, gpuinfo (GLX and EGL), headless thumbnail and soft particle ok"
