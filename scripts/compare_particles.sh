#!/usr/bin/env bash
# The effect in one picture: one view of the demo drawn twice, once with a
# fragment shader that leaves out the depth fade (in a copy of the data
# folder) and once as it ships, side by side, with a close-up of where the
# smoke meets the teapot behind it. Writes docs/soft_particles.png, the same
# pair from examples/soft_particle (one particle sunk into a floor) as
# docs/soft_particle_example.png, and docs/screenshot.png from the usual
# headless view.
#   scripts/compare_particles.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/release}")
bash "$root/scripts/build.sh" "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert

cp -r "$dir/data" "$work/hard"
cat >"$work/hard/demo/driftglow/dg.fsh" <<'EOF'
#version 110
// The particle pass without the fade: the mask alone gives the opacity, so
// each quad ends in a straight line where it cuts into the scene.
uniform sampler2D particleMap;
varying vec2 corner;

void main()
{
    gl_FragColor = texture2D(particleMap, corner);
}
EOF

shoot() {  # DATA_DIR PICTURE [KEYS]
    (cd "$1/demo/driftglow" &&
        xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$root/scripts/headless_run.sh" "$dir/app/driftglow" "$2" "${3:-}")
}
repeat() {  # KEY COUNT
    for _ in $(seq "$2"); do printf '%s ' "$1"; done
}
# The puffs float above the floor and face the camera, so their quads never
# cut into it; what they come close to is the teapot. Turn round, step back
# past the puff at (1, 1) and aside onto its line with the teapot, look
# down at it: the teapot's body sits about 0.3 behind the smoke.
view="$(repeat Left 90)$(repeat x 20)$(repeat d 12)$(repeat Down 15)$(repeat w 3)"
shoot "$work/hard" "$work/hard.png" "$view"
shoot "$dir/data" "$work/soft.png" "$view"
shoot "$dir/data" "$work/screenshot.png"

# Each half: the whole view, and below it the smoke in front of the teapot,
# twice as large.
half() {  # PICTURE LABEL OUTPUT
    "$convert" "$1" \( +clone -crop 320x240+150+60 +repage -scale 200% \) -append \
        -gravity north -background white -splice 0x34 -font DejaVu-Sans -pointsize 22 -annotate +0+5 "$2" "$3"
}
half "$work/hard.png" "hard-edged particles" "$work/hard-half.png"
half "$work/soft.png" "depth-faded (soft) particles" "$work/soft-half.png"
"$convert" "$work/hard-half.png" "$work/soft-half.png" -bordercolor white -border 6 +append \
    -strip "$root/docs/soft_particles.png"
"$convert" "$work/screenshot.png" -strip "$root/docs/screenshot.png"

xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash -c \
    "'$dir/examples/soft_particle' '$work/one-soft.tga' && '$dir/examples/soft_particle' '$work/one-hard.tga' --hard"
for v in hard soft; do
    label=$([ $v = hard ] && echo "without the fade" || echo "depth-faded")
    "$convert" "$work/one-$v.tga" -auto-orient -crop 240x110+40+60 +repage -scale 200% -gravity north \
        -background white -splice 0x30 -font DejaVu-Sans -pointsize 20 -annotate +0+4 "$label" "$work/one-$v.png"
done
"$convert" "$work/one-hard.png" "$work/one-soft.png" -bordercolor white -border 6 +append -strip \
    "$root/docs/soft_particle_example.png"
echo "Wrote docs/soft_particles.png, docs/soft_particle_example.png and docs/screenshot.png"
