#!/usr/bin/env bash
# Every installed public header compiles on its own and beside the others in
# any order, warning-free under strict flags, as C++17 and C++20, with GCC
# and clang:   check_headers.sh PREFIX/include
# The headers are found in the tree given, so a new one is covered at once.
# The entry-point lists (*_list.h) are X-macro bodies, not headers to include.
set -euo pipefail
include=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-Wall -Wextra -Wshadow -Wconversion -Wpedantic -Werror -I"$include")
mapfile -t headers < <(cd "$include" && find driftglow -name '*.h' ! -name '*_list.h' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "FAIL: no headers under $include"; exit 1; }

# One file per case: each header alone (twice, for its include guard), all
# of them in sorted order, and all in reverse order.
n=0
for header in "${headers[@]}"; do
    printf '#include <%s>\n#include <%s>\n' "$header" "$header" >"$work/alone-$n.cpp"
    n=$((n + 1))
done
printf '#include <%s>\n' "${headers[@]}" >"$work/all-forward.cpp"
printf '#include <%s>\n' "${headers[@]}" | tac >"$work/all-reverse.cpp"

# Each compile is one line of jobs.txt; a failing one leaves its errors in
# its own .err file.
for compiler in g++ clang++; do
    for std in c++17 c++20; do
        for source in "$work"/*.cpp; do
            echo "$compiler -std=$std ${flags[*]} -c $source -o /dev/null"
        done
    done
done >"$work/jobs.txt"
compile() {  # LINE_NUMBER
    local job
    job=$(sed -n "$1p" "$work/jobs.txt")
    local source=${job#* -c }
    source=${source%% *}
    $job 2>"$work/$1.err" || { echo "FAIL: $job ($(head -n 1 "$source")...)"; cat "$work/$1.err"; }
}
export -f compile
export work
seq "$(wc -l <"$work/jobs.txt")" | xargs -P "$(nproc)" -I{} bash -c 'compile {}' >"$work/failures.txt"
if [ -s "$work/failures.txt" ]; then
    head -n 200 "$work/failures.txt"
    echo "FAIL: $(grep -c '^FAIL: ' "$work/failures.txt") of $(wc -l <"$work/jobs.txt") header compiles"
    exit 1
fi
echo "headers: ${#headers[@]} public headers compile alone and in both orders (g++, clang++; C++17, C++20)"
