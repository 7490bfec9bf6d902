#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DTARN_FUZZ=ON) in their own build folder
# and runs one of them; docs/fuzzing.md says more.
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   scripts/fuzz.sh --list
#   scripts/fuzz.sh --ci [SECONDS]     every target, SECONDS each (default 30),
#                                      on the seed corpus; fails on any finding
#
# A run starts from the seeds in fuzz/corpus/TARGET and keeps what it finds new
# in a work folder (default $FUZZ_WORK_DIR, else build-fuzz/work/TARGET), not in
# the repository; fuzz/corpus is only read. A finding (crash, leak, time-out)
# is written to the work folder as crash-*/leak-*/timeout-* and ends the run
# with a nonzero status.
#
# Environment: BUILD_DIR (default build-fuzz), FUZZ_WORK_DIR, FUZZ_JOBS (build
# jobs, default nproc), extra cmake arguments through CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build-fuzz}
# Qt is built without frame pointers: every allocation stack recorded through
# it is garbage of its own, which fills ASan's stack store (gigabytes, a few
# runs a second). Two frames keep the allocation site; the crash stack itself
# is unaffected. An ASAN_OPTIONS of the caller's comes after and wins.
export ASAN_OPTIONS="malloc_context_size=2${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

usage() {
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
}

build() {
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    # shellcheck disable=SC2086
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" ${CMAKE_ARGS:-} >/dev/null
    cmake --build "$BUILD_DIR" --target "$1" -j"${FUZZ_JOBS:-$(nproc)}"
}

targets() {
    # Every fuzz target the build knows, in the order fuzz/CMakeLists.txt names them.
    sed -n 's/^ *tarn_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt
}

dictionary_for() {
    # fuzz/dict/TARGET.dict, else the dictionary of its family (hex_read -> hex.dict).
    local t=$1
    for d in "fuzz/dict/$t.dict" "fuzz/dict/${t%%_*}.dict"; do
        if [ -f "$d" ]; then
            echo "$ROOT/$d"
            return
        fi
    done
}

# Runs one target for $2 seconds; extra arguments go to libFuzzer.
run() {
    local t=$1 seconds=$2
    shift 2
    local exe="$ROOT/$BUILD_DIR/fuzz/$t"
    [ -x "$exe" ] || { echo "no fuzz target '$t' (scripts/fuzz.sh --list)" >&2; exit 2; }
    local work=${FUZZ_WORK_DIR:-$ROOT/$BUILD_DIR/work}/$t
    mkdir -p "$work/corpus"
    local opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/")
    local dict
    dict=$(dictionary_for "$t")
    [ -n "$dict" ] && opts+=(-dict="$dict")
    echo "=== $t: ${seconds}s, new corpus entries in $work/corpus"
    # The first folder takes what is new; the seeds are only read.
    (cd "$work" && "$exe" "${opts[@]}" "$@" "$work/corpus" "$ROOT/fuzz/corpus/$t")
}

[ $# -ge 1 ] || usage
case "$1" in
    -h|--help) usage ;;
    --list) targets; exit 0 ;;
    --ci)
        seconds=${2:-30}
        build fuzz_targets
        failed=()
        ran=0
        for t in $(targets); do
            # A target with an open finding (fuzz/findings/, docs/fuzzing.md)
            # stays out of CI until the fix lands, or every run would fail.
            if [ -n "$(ls fuzz/findings/"$t"-* 2>/dev/null)" ]; then
                echo "=== $t: skipped, open finding in fuzz/findings/"
                continue
            fi
            # A fresh work folder: CI judges the seeds and what this run finds.
            rm -rf "${FUZZ_WORK_DIR:-$ROOT/$BUILD_DIR/work}/$t"
            ran=$((ran + 1))
            # libFuzzer's progress lines left out; its summary and any report kept.
            if ! run "$t" "$seconds" 2>&1 |
                { grep -Ev '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)|^[[:space:]]+NEW_FUNC|^"|^INFO|dictionary' || true; }; then
                failed+=("$t")
            fi
        done
        if [ ${#failed[@]} -gt 0 ]; then
            echo "fuzzing found something in: ${failed[*]} (inputs in ${FUZZ_WORK_DIR:-$BUILD_DIR/work}/<target>/)" >&2
            exit 1
        fi
        echo "fuzzing: no findings in $ran targets, ${seconds}s each"
        ;;
    *)
        t=$1
        seconds=${2:-600}
        shift $(( $# >= 2 ? 2 : 1 ))
        build "$t"
        run "$t" "$seconds" "$@"
        ;;
esac
