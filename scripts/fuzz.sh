#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time.
#   scripts/fuzz.sh [seconds-per-target]                (default 30, one process a target)
#   scripts/fuzz.sh --dedicated [seconds-per-target]    (default 900, every core a target)
# Each target runs on build-fuzz/corpus/<target>: what earlier runs kept, and a copy of the
# committed seeds in fuzz/corpus/<target> (real frames, replies and texts, written by
# fuzz/make_seeds.cpp), so a run never grows the committed corpus. A finding stops with the
# input saved. Every target ends with the executions it made and their rate.
#
# A dedicated run is for a machine left to it: each target in turn gets one worker per core
# (libFuzzer's -jobs/-workers, sharing the corpus), and the executions are those of all of
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages clang libclang-rt-14-dev
workers=1
if [ "${1:-}" = --dedicated ]; then
    workers=$(nproc)
    seconds=${2:-900}
else
    seconds=${1:-30}
fi

# The longest input each target is given. libFuzzer would let inputs grow to the longest
# seed or 4 KiB; past what a target needs to reach all it does, longer inputs only cost time
# (the board decoder ran at half the rate with inputs grown to 1.8 KB). The monitor's target
# makes its long records from a length byte, so its input stays short; a capture needs room
# for a few blocks beside the largest seed.
max_len() {
    case "$1" in
    fuzz_boarddecoder) echo 512 ;; # two whole frames and a few pieces
    fuzz_downloadframe) echo 1024 ;; # a name and eight blocks
    fuzz_monitor) echo 1024 ;;
    fuzz_capture) echo 6144 ;;
    *) echo 0 ;; # libFuzzer's own choice
    esac
}
# Allocation stacks of one frame are enough to find a finding's place again, and keep
# AddressSanitizer's bookkeeping off the hot path of targets that allocate per frame.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=1}

cmake --preset fuzz >/dev/null
# Only the fuzz targets, with what they need.
mapfile -t targets < <(ninja -C build-fuzz -t targets all |
    sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | grep -v _autogen)
cmake --build build-fuzz --target "${targets[@]}"
status=0
for target in build-fuzz/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=build-fuzz/corpus/$name
    seeds=fuzz/corpus/$name
    mkdir -p "$corpus"
    [ -d "$seeds" ] || { echo "$name: no seed corpus in $seeds" >&2; exit 1; }
    cp -rn "$seeds/." "$corpus/"
    echo "== $name, ${seconds}s, $workers worker(s), from $(ls "$seeds" | wc -l) seeds"
    args=(-max_total_time="$seconds" -max_len="$(max_len "$name")" -print_final_stats=1
        -artifact_prefix="$PWD/build-fuzz/$name-")
    logs=build-fuzz/$name-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    ok=true
    if [ "$workers" -eq 1 ]; then
        "$target" "${args[@]}" "$corpus" 2>"$logs/fuzz-0.log" || ok=false
    else
        # The workers write fuzz-N.log in the folder they start in.
        root=$PWD
        (cd "$logs" && "$root/$target" "${args[@]}" -jobs="$workers" -workers="$workers" \
            "$root/$corpus" >/dev/null 2>&1) || ok=false
    fi
    if ! $ok || grep -qE '^==[0-9]+== ?ERROR|^SUMMARY: |deadly signal' "$logs"/fuzz-*.log; then
        status=1
        tail -n 40 "$logs"/fuzz-*.log
    fi
    cat "$logs"/fuzz-*.log | awk -v s="$seconds" -v w="$workers" '
        /stat::number_of_executed_units/ { units += $2 }
        END { printf "executions: %d (%.0f a second, %d worker(s))\n", units, units / s, w }'
done
exit $status
