#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one,
# starting from the minimised corpus kept in fuzz/corpus, the seeds the
# fixture writers make and the malformed files, with the format's dictionary.
#   scripts/fuzz.sh [SECONDS]              each target in turn
#   scripts/fuzz.sh SECONDS --cores 6-11   all targets at once, pinned to those
#                                          cores, logs in build/fuzz/logs; with
#                                          fewer cores than targets the last
#                                          ones share a core in pairs
#   --slow SECONDS                         jpeg and texture_file run this long
#                                          (they decode through uninstrumented
#                                          libraries and Mesa: a few thousand
#                                          executions in 30 s)
#   --jobs N                               N targets at a time, unpinned
#   (CI: scripts/fuzz.sh 30 --slow 240 --jobs 2)
#   FUZZ_TARGETS="png rar" ...             only those targets
#   scripts/fuzz.sh --merge                minimise what the runs found into
#                                          fuzz/corpus (inputs up to 16 KiB)
# New inputs collect in build/fuzz/corpus; the repository's corpus changes
# only with --merge.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=30
slow=
jobs=1
cores=
merge=0
while [ $# -gt 0 ]; do
    case $1 in
    --cores) cores=$2; shift 2 ;;
    --slow) slow=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    *) seconds=$1; shift ;;
    esac
done

dir="$root/build/fuzz"
if [ "$merge" = 0 ]; then
    bash "$root/scripts/setup.sh"
    CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$dir" -DDRIFTGLOW_BUILD_FUZZERS=ON \
        -DDRIFTGLOW_BUILD_TESTS=OFF -DDRIFTGLOW_BUILD_DEMO=OFF -DDRIFTGLOW_BUILD_BENCHMARKS=OFF
fi
seeds="$dir/seeds"
rm -rf "$seeds"
"$dir/fuzz/make_fuzz_seeds" "$seeds"

# libarchive asks for absurd blocks on some damaged archives and copes when
# malloc fails; ASan would abort instead.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
targets=(${FUZZ_TARGETS:-zip rar bmp tga dds hdr jpeg png ktx ktx2 texture_file})
images=(bmp tga dds hdr jpeg png ktx ktx2)
mkdir -p "$dir/logs"
cat "$root"/fuzz/dict/{bmp,tga,dds,hdr,jpeg,png,ktx,ktx2}.dict >"$dir/texture_file.dict"

dict_of() { [ "$1" = texture_file ] && echo "$dir/texture_file.dict" || echo "$root/fuzz/dict/$1.dict"; }

# Seed folders of a target, the repository's corpus first.
inputs_of() {
    local t=$1 f
    mkdir -p "$root/fuzz/corpus/$t"
    echo "$root/fuzz/corpus/$t"
    case $t in
    zip | rar) echo "$seeds/$t" ;;
    texture_file)
        for f in "${images[@]}"; do echo "$seeds/$f"; done
        echo "$root/tests/data/malformed"
        ;;
    *) printf '%s\n' "$seeds/$t" "$root/tests/data/malformed" ;;
    esac
}

seconds_of() { case $1 in jpeg | texture_file) echo "${slow:-$seconds}" ;; *) echo "$seconds" ;; esac; }

run_target() {
    local t=$1 pin=$2 corpus="$dir/corpus/$1" rss=2560
    mkdir -p "$corpus"
    # A progressive JPEG of the largest size holds its coefficients beside
    # the texture: about 2.3 GB that the decoder is allowed.
    [ "$t" = jpeg ] && rss=4096
    local prefix="$dir/logs/$t-"
    # rar's oracle runs plain libarchive passes, and libarchive 3.6.2 calls
    # exit(1) when one of its absurd requests fails (within seconds of
    # mutation): the target runs in fork mode past such stops, and every
    # input it stopped on is judged afterwards (libarchive_stops_only).
    [ "$t" = rar ] && prefix="$dir/logs/rar-artifacts/" && rm -rf "$prefix" && mkdir -p "$prefix"
    local run=("$dir/fuzz/${t}_fuzzer" -max_total_time="$(seconds_of "$t")" -rss_limit_mb=$rss -max_len=65536 -timeout=60
        -dict="$(dict_of "$t")" -print_final_stats=1 -artifact_prefix="$prefix" "$corpus")
    [ "$t" = rar ] && run+=(-fork=1 -ignore_crashes=1 -ignore_ooms=1)
    # No single block of an image decoder may pass the largest texture
    # (1 GiB); the archive readers let libarchive's absurd requests fail.
    # Those requests of libarchive may be for a few GiB that it never
    # touches: let them through (libarchive 3.6.2 calls exit() where one
    # fails), the RSS limit still holds.
    case $t in zip | rar) run+=(-malloc_limit_mb=16384) ;; *) run+=(-malloc_limit_mb=1100) ;; esac
    mapfile -t more < <(inputs_of "$t")
    run+=("${more[@]}")
    [ -n "$pin" ] && run=(taskset -c "$pin" "${run[@]}")
    # The texture target uploads through Mesa and needs a display.
    [ "$t" = texture_file ] && run=(xvfb-run -a -s "-screen 0 640x480x24" "${run[@]}")
    "${run[@]}" || return 1
    [ "$t" != rar ] || libarchive_stops_only "$prefix"
}

# Each input the rar target stopped on, run again alone with room for the
# ASan shadow of libarchive's multi-GiB windows (12 GiB of RSS): it passes,
# or it stops inside libarchive (its exit(1) on a failed allocation, or a
# request of its own past the malloc limit); anything else is a finding.
libarchive_stops_only() {
    local f out status=0
    for f in "$1"*; do
        [ -f "$f" ] || continue
        out=$("$dir/fuzz/rar_fuzzer" -rss_limit_mb=12288 -malloc_limit_mb=16384 -timeout=60 "$f" 2>&1) && continue
        if grep -q "Fatal Internal Error in libarchive" <<<"$out" ||
            { grep -q "out-of-memory (malloc(" <<<"$out" && grep -q "libarchive.so" <<<"$out"; }; then
            echo "rar: $(basename "$f") stops inside libarchive (tolerated)"
            continue
        fi
        echo "rar: $(basename "$f") is a finding:"
        tail -n 60 <<<"$out"
        status=1
    done
    return $status
}

if [ "$merge" = 1 ]; then
    for t in "${targets[@]}"; do
        small="$dir/merge/$t"
        rm -rf "$small" && mkdir -p "$small"
        find "$dir/corpus/$t" "$root/fuzz/corpus/$t" -type f -size -16385c -exec cp -n {} "$small/" \; 2>/dev/null || true
        fresh="$dir/merge/$t.out"
        rm -rf "$fresh" && mkdir -p "$fresh"
        run=("$dir/fuzz/${t}_fuzzer" -merge=1 -max_len=16384 -rss_limit_mb=4096 -timeout=25 "$fresh" "$small")
        [ "$t" = texture_file ] && run=(xvfb-run -a -s "-screen 0 640x480x24" "${run[@]}")
        "${run[@]}" >"$dir/logs/$t-merge.log" 2>&1
        rm -rf "${root:?}/fuzz/corpus/$t" && mv "$fresh" "$root/fuzz/corpus/$t"
        echo "$t: $(ls "$root/fuzz/corpus/$t" | wc -l) inputs, $(du -sk "$root/fuzz/corpus/$t" | cut -f1) KiB"
    done
    exit 0
fi

if [ -n "$cores" ]; then
    mapfile -t cpus < <(seq "${cores%-*}" "${cores#*-}")
    # Targets with a core of their own; the rest pair up on the cores left.
    own=$((2 * ${#cpus[@]} - ${#targets[@]}))
    [ "$own" -ge 0 ] || { echo "need at least $(((${#targets[@]} + 1) / 2)) cores" >&2; exit 2; }
    [ "$own" -le ${#targets[@]} ] || own=${#targets[@]}
    pids=()
    for i in "${!targets[@]}"; do
        t=${targets[$i]}
        if [ "$i" -lt "$own" ]; then cpu=${cpus[$i]}; else cpu=${cpus[$((own + (i - own) / 2))]}; fi
        run_target "$t" "$cpu" >"$dir/logs/$t.log" 2>&1 &
        pids+=($!)
    done
    status=0
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || { echo "${targets[$i]}: failed, see $dir/logs/${targets[$i]}.log"; status=1; }
    done
    for t in "${targets[@]}"; do echo "== $t" && grep -E "^(#[0-9]+[[:space:]]+DONE|stat::)" "$dir/logs/$t.log" | tail -n 5; done
    exit $status
fi

# --jobs targets at a time, the slow ones first so that they overlap the rest.
report() {
    local t=$1 ok=$2
    echo "fuzzed $t for $(seconds_of "$t")s"
    if [ "$ok" = 0 ]; then
        grep -E "^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)|^INFO: exiting|tolerated" \
            "$dir/logs/$t.log" || true
    else
        tail -n 60 "$dir/logs/$t.log"
    fi
}
ordered=()
for t in "${targets[@]}"; do case $t in jpeg | texture_file) ordered=("$t" "${ordered[@]}") ;; *) ordered+=("$t") ;; esac; done
status=0
declare -A running=()
for t in "${ordered[@]}"; do
    while [ ${#running[@]} -ge "$jobs" ]; do
        for pid in "${!running[@]}"; do
            if ! kill -0 "$pid" 2>/dev/null; then
                ok=0
                wait "$pid" || ok=1
                report "${running[$pid]}" $ok
                [ $ok = 0 ] || status=1
                unset "running[$pid]"
            fi
        done
        [ ${#running[@]} -ge "$jobs" ] && sleep 1
    done
    run_target "$t" "" >"$dir/logs/$t.log" 2>&1 &
    running[$!]=$t
done
for pid in "${!running[@]}"; do
    ok=0
    wait "$pid" || ok=1
    report "${running[$pid]}" $ok
    [ $ok = 0 ] || status=1
done
exit $status
