#!/usr/bin/env bash
# Builds with a sanitizer and runs the tests under it.
#   scripts/sanitize.sh asan [ctest -R regex]    AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh tsan [ctest -R regex]    ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages "${ledbench_test_packages[@]}"
kind=$1
filter=${2:-.}
cmake --preset "$kind" >/dev/null
# Only the test programs the run takes, with what they need (a sanitized build is slow).
mapfile -t targets < <(ninja -C "build-$kind" -t targets all |
    sed -n 's/^\(tst_[A-Za-z0-9_]*\): phony$/\1/p' | grep -v _autogen | grep -E "$filter")
[ "${#targets[@]}" -gt 0 ] || { echo "no test program matches '$filter'" >&2; exit 2; }
[ "$kind" = tsan ] && targets+=(tst_tsan_canary)
cmake --build "build-$kind" --target "${targets[@]}"
root=$(pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# ThreadSanitizer slows the tool's every step; its soak proves the same with fewer frames.
[ "$kind" = tsan ] && export LEDBENCH_SOAK_FRAMES=${LEDBENCH_SOAK_FRAMES:-20000}
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
if [ "$kind" = tsan ]; then
    # The canary races on purpose, in code shaped like ours: unless ThreadSanitizer reports it
    # with the suppressions in force, they hide races in our code and a clean run proves nothing.
    canary_log="build-tsan/tst_tsan_canary.log"
    TSAN_OPTIONS="$TSAN_OPTIONS:halt_on_error=0" build-tsan/tests/link/tst_tsan_canary \
        >"$canary_log" 2>&1 || true
    if ! grep -q 'SUMMARY: ThreadSanitizer: data race .*tst_tsan_canary\.cpp' "$canary_log"; then
        cat "$canary_log" >&2
        echo "tst_tsan_canary: its race was not reported; scripts/tsan.supp hides races in our code" >&2
        exit 1
    fi
    echo "tst_tsan_canary: its race is reported, as it must be"
fi
# Each test's time limit is LEDBENCH_TEST_TIMEOUT, set higher by the sanitizer presets.
ctest --test-dir "build-$kind" --output-on-failure -j2 -R "$filter"
