#!/usr/bin/env bash
# The installed package must serve projects of their own, as static and as
# shared libraries:   check_install.sh [RELEASE_BUILD_DIR]
#  - the release tree (static libraries) installed to a prefix: each public
#    header compiled alone and with all others under strict warnings, the
#    API reference built from them without a Doxygen warning; the consumer
#    project (and its textures read back on GLX and on headless EGL contexts)
#    and the examples built with CMake against it and run;
#  - a tree with BUILD_SHARED_LIBS=ON (build/shared, kept between runs)
#    installed: versioned libraries with a SONAME and sane exports, the
#    examples built with CMake and, with pkg-config alone, run;
#  - each installed demo started by its command from another folder, and
#    its picture compared with the build tree's;
#  - the shell blocks of docs/using.md run (check_doc_commands.sh);
#  - the Debian package (cpack -G DEB) of each tree unpacked, its contents
#    and dependencies checked, the consumer project built against it.
# Always runs itself on a virtual X display of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
release=$(realpath "${1:-$root/build/release}")
if [ -z "${DRIFTGLOW_CHECK_DISPLAY:-}" ]; then
    DRIFTGLOW_CHECK_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "${BASH_SOURCE[0]}" "$release"
fi
shared="$root/build/shared"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
quiet() { "$@" >"$work/log.txt" 2>&1 || { cat "$work/log.txt"; fail "$*"; }; }

install_to() {  # BUILD_DIR: installs to BUILD_DIR/stage
    rm -rf "$1/stage"
    quiet cmake --install "$1" --prefix "$1/stage"
}

cmake_examples() {  # STAGE BUILD_DIR
    quiet cmake -S "$root/examples" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
    quiet cmake --build "$2"
}

# The demo by its installed command, started from an empty folder; the
# teapot turns with time, so a few per cent of the pixels may differ from
# the build tree's picture, and a missing image or shader shows at once.
reference="$work/reference.png"
(cd "$release/data/demo/driftglow" && bash "$root/scripts/headless_run.sh" "$release/app/driftglow" "$reference")
check_installed_demo() {  # STAGE
    mkdir -p "$work/elsewhere"
    (cd "$work/elsewhere" && DRIFTGLOW_WINDOW_SHOT="$release/tools/window_shot" bash "$root/scripts/headless_run.sh" "$1/bin/driftglow" "$work/installed.png" \
        >"$work/demo-out.txt" 2>"$work/demo-err.txt") || fail "installed demo in $1 ended with an error"
    ! grep -E 'Cannot load|No loader|Error' "$work/demo-err.txt" "$work/demo-out.txt" \
        || fail "installed demo in $1 misses its data"
    local differ
    differ=$(/usr/bin/compare -metric AE -fuzz 10% "$reference" "$work/installed.png" null: 2>&1 || true)
    awk -v d="$differ" 'BEGIN { exit !(d < 640 * 480 * 0.05) }' \
        || fail "installed demo in $1: $differ pixels differ from the build tree's picture"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "installed demo wrote into the folder it was started from"
}

# Both installed commands answer --version (the program's headers and the
# library they run on, both the package's version) and --help without a
# display.
check_versions() {  # STAGE
    local version
    version=$(sed -n 's/^Version: //p' "$1/lib/pkgconfig/driftglow.pc")
    for command in driftglow driftglow-gpuinfo; do
        [ "$(env -u DISPLAY "$1/bin/$command" --version)" = "$command (Driftglow) $version
library $version" ] || fail "$command --version: $(env -u DISPLAY "$1/bin/$command" --version 2>&1)"
        env -u DISPLAY "$1/bin/$command" --help | grep -q "^Usage: $command" || fail "$command --help"
    done
}

# The Debian package of a build tree (cpack -G DEB from the install rules),
# unpacked into a folder of its own (dpkg -x: the CMake package and the
# pkg-config file find their prefix from their own place): everything is
# in it, its dependencies are packages Debian has, and the consumer project
# builds against it.
check_deb() {  # BUILD_DIR [RUNTIME_PACKAGE...]: what the package must depend on besides the usual
    rm -f "$1"/driftglow_*.deb
    (cd "$1" && quiet cpack -G DEB)
    local deb root_dir depends need package
    deb=$(ls "$1"/driftglow_*.deb)
    root_dir="$1/deb-root"
    rm -rf "$root_dir"
    dpkg -x "$deb" "$root_dir"
    for need in include/driftglow/driftglow.h include/driftglow/version.h lib/cmake/Driftglow/DriftglowConfig.cmake \
            lib/pkgconfig/driftglow.pc bin/driftglow bin/driftglow-gpuinfo libexec/driftglow/driftglow \
            share/driftglow/demo/driftglow/dg.fsh; do
        [ -e "$root_dir/usr/$need" ] || fail "$(basename "$deb") has no /usr/$need"
    done
    ls "$root_dir"/usr/lib/libdriftglow_texture.* >/dev/null 2>&1 || fail "$(basename "$deb") has no libraries"
    [ "$(ls "$root_dir")" = usr ] || fail "$(basename "$deb") puts files outside /usr: $(ls "$root_dir")"
    # Nothing in it may point back into the tree it was built in.
    ! grep -rlI -e "$root" "$root_dir" || fail "$(basename "$deb") names the build tree in the files above"
    depends=$(dpkg-deb -f "$deb" Depends)
    # The runtime libraries dpkg-shlibdeps found, and the -dev packages that
    # the CMake package asks for.
    for need in libc6 libglut3.12 libpng16-16 libjpeg62-turbo freeglut3-dev libarchive-dev libzstd-dev "${@:2}"; do
        grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "$(basename "$deb") does not depend on $need: $depends"
    done
    for package in $(sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g' <<<"$depends"); do
        dpkg-query -W "$package" >/dev/null 2>&1 || fail "$(basename "$deb") depends on $package, which is not installed here"
    done
    [ "$(realpath "$(env PKG_CONFIG_PATH="$root_dir/usr/lib/pkgconfig" pkg-config --variable=includedir driftglow)")" \
        = "$root_dir/usr/include" ] \
        || fail "the pkg-config file of $(basename "$deb") does not find its unpacked prefix"
    quiet cmake -S "$root/tests/consumer" -B "$1/consumer-deb" -G Ninja -DCMAKE_PREFIX_PATH="$root_dir/usr"
    quiet cmake --build "$1/consumer-deb"
    "$1/consumer-deb/driftglow_consumer" >/dev/null || fail "the consumer built against $(basename "$deb") fails"
    check_versions "$root_dir/usr"
}

# Static libraries, CMake.
install_to "$release"
stage="$release/stage"
bash "$root/scripts/check_headers.sh" "$stage/include"
quiet bash "$root/scripts/api_docs.sh" "$stage/include" "$release/api"
quiet cmake -S "$root/tests/consumer" -B "$release/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage"
quiet cmake --build "$release/consumer"
"$release/consumer/driftglow_consumer"
# A BMP with mipmaps, a DDS and a PNG read back from a GLUT window and, with
# DISPLAY unset, from headless compatibility and 4.5 core contexts.
/usr/bin/convert -size 64x32 gradient:red-blue -type TrueColor BMP3:"$work/r.bmp"
/usr/bin/convert -size 32x32 plasma:fractal -seed 2 -define dds:compression=dxt1 -define dds:mipmaps=3 "$work/r.dds"
/usr/bin/convert -size 32x16 gradient:green-yellow -alpha on -channel A -evaluate set 60% "PNG32:$work/r.png"
readback=("$release/consumer/headless_readback")
quiet "${readback[@]}" dump glut "$work/glut.txt" "$work/r.bmp" "$work/r.dds" "$work/r.png"
for context in compat core45; do
    quiet env -u DISPLAY "${readback[@]}" dump "$context" "$work/$context.txt" "$work/r.bmp" "$work/r.dds" "$work/r.png"
done
cmp -s "$work/glut.txt" "$work/compat.txt" || fail "headless compatibility context: other textures than GLX's"
quiet "${readback[@]}" compare "$work/glut.txt" "$work/core45.txt"
cmake_examples "$stage" "$release/examples-installed"
bash "$root/scripts/check_examples.sh" "$release/examples-installed"
[ "$("$stage/bin/driftglow-gpuinfo" | head -n 1)" = "Graphics card and driver information:" ] \
    || fail "installed driftglow-gpuinfo gives no report"
check_versions "$stage"
check_installed_demo "$stage"
echo "static install: consumer, headless read-back, examples and demo ok"
check_deb "$release"
check_installed_demo "$release/deb-root/usr"
echo "Debian package: contents, dependencies, consumer and demo ok"

# The guide's own commands, run as they stand.
bash "$root/scripts/check_doc_commands.sh"

# Driftglow inside another project's build, by add_subdirectory and by
# FetchContent: the Driftglow:: targets work and nothing else is built.
for fetch in OFF ON; do
    sub="$release/subproject-$fetch"
    quiet cmake -S "$root/tests/subproject" -B "$sub" -G Ninja -DDRIFTGLOW_SOURCE="$root" -DUSE_FETCHCONTENT=$fetch
    quiet cmake --build "$sub"
    "$sub/driftglow_subproject" >/dev/null || fail "subproject build (FetchContent $fetch) gave a wrong program"
done
echo "subproject builds: add_subdirectory and FetchContent ok"

# Shared libraries.
quiet bash "$root/scripts/build.sh" "$shared" -DBUILD_SHARED_LIBS=ON -DDRIFTGLOW_BUILD_TESTS=OFF \
    -DDRIFTGLOW_BUILD_BENCHMARKS=OFF
install_to "$shared"
stage="$shared/stage"
[ "$(ls "$stage/include")" = driftglow ] || fail "headers outside include/driftglow: $(ls "$stage/include")"
version=$(sed -n 's/^Version: //p' "$stage/lib/pkgconfig/driftglow.pc")
! find "$stage/include" -path '*/internal/*' | grep -q . || fail "internal headers installed"
[ ! -e "$stage/include/driftglow/app" ] || fail "the demo's headers installed"
# <driftglow/driftglow.h> includes every public header but the GLX one.
for header in $(cd "$stage/include" && find driftglow -name '*.h' ! -name driftglow.h ! -name glx_entry_points.h \
        ! -name '*_list.h' ! -name '*_names.h' ! -name gl_entry_point_groups.h ! -name window_system.h); do
    grep -q "^#include <$header>" "$stage/include/driftglow/driftglow.h" || fail "driftglow.h does not include $header"
done
[ ! -e "$stage/lib/libdriftglow_app.so" ] || fail "the demo's library installed"
for module in math resource gl texture; do
    lib="$stage/lib/libdriftglow_$module.so"
    [ -f "$lib.$version" ] || fail "no $lib.$version"
    [ "$(readlink "$lib")" = "libdriftglow_$module.so.${version%%.*}" ] || fail "$lib does not link to the SONAME"
    readelf -d "$lib.$version" | grep -q "SONAME.*\[libdriftglow_$module.so.${version%%.*}\]" \
        || fail "libdriftglow_$module has no SONAME from the version"
    # No exported name may stand in for one of GL's, GLU's, GLUT's or the
    # codecs' and archive readers': the dynamic linker would bind every
    # library in the process to it.
    exported=$(nm -D --defined-only "$lib" | awk '{ print $3 }')
    foreign=$(echo "$exported" | grep -E '^(gl|glX|glu|glut|png_|jpeg_|jinit_|inflate|deflate|crc32|archive_)' || true)
    [ -z "$foreign" ] || fail "libdriftglow_$module exports $foreign"
    # The framework's interface is C++ only, and every name of it is in
    # namespace driftglow (or dgl, the GL entry-point pointers).
    plain=$(echo "$exported" | grep -vE '^(_Z|__bss_start$|_edata$|_end$|_init$|_fini$)' || true)
    [ -z "$plain" ] || fail "libdriftglow_$module exports plain names: $plain"
    # (A mangled name of ours holds its namespace, 9driftglow or 3dgl; the
    # rest are the standard library's templates, instantiated weak.)
    outside=$(echo "$exported" | grep -E '^_Z' | grep -vE '9driftglow|3dgl|^_Z(N|NK|T[ISV]N?)?(St|9__gnu_cxx)' | c++filt || true)
    [ -z "$outside" ] || fail "libdriftglow_$module exports names outside namespace driftglow: $(echo "$outside" | head -5)"
done
cmake_examples "$stage" "$shared/examples-installed"
# ldd's whole output first: grep -q stops reading at the match, and under
# pipefail the SIGPIPE that ldd then gets would count as a failure.
linked=$(ldd "$shared/examples-installed/textured_quad")
grep -q "libdriftglow_texture.so.0 => $stage/lib/" <<<"$linked" \
    || fail "the shared examples do not run on the installed libraries"
bash "$root/scripts/check_examples.sh" "$shared/examples-installed"

# pkg-config alone, against the shared install.
pc=(env PKG_CONFIG_PATH="$stage/lib/pkgconfig" pkg-config)
quiet "${pc[@]}" --exists --print-errors driftglow
mkdir -p "$shared/examples-pkgconfig"
for example in textured_quad:textured_quad load_level:load_level driftglow-gpuinfo:gpuinfo soft_particle:soft_particle \
    headless_thumbnail:headless_thumbnail; do
    # shellcheck disable=SC2046
    quiet g++ -std=c++17 -Wall -Wextra -Werror -o "$shared/examples-pkgconfig/${example%%:*}" \
        "$root/examples/${example#*:}.cpp" $("${pc[@]}" --cflags --libs driftglow) -Wl,-rpath,"$stage/lib"
done
bash "$root/scripts/check_examples.sh" "$shared/examples-pkgconfig"
check_versions "$stage"
check_installed_demo "$stage"
echo "shared install: SONAMEs, exports, examples (CMake and pkg-config) and demo ok"
# The shared libraries need the decoders and archive readers at run time.
check_deb "$shared" libarchive13 libdeflate0 libzstd1 liblzma5
echo "Debian package of the shared libraries: contents, dependencies and consumer ok"
