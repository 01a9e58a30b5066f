#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time.
#   scripts/fuzz.sh [seconds-per-target]     (default 30)
# Each target runs on build-fuzz/corpus/<target>: what earlier runs kept, and a copy of the
# committed seeds in fuzz/corpus/<target> (real frames, replies and texts, written by
# fuzz/make_seeds.cpp), so a run never grows the committed corpus. A finding stops with the
# input saved.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages clang libclang-rt-14-dev
seconds=${1:-30}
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
    echo "== $name, ${seconds}s, from $(ls "$seeds" | wc -l) seeds"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="build-fuzz/$name-" \
        "$corpus" 2>"build-fuzz/$name.log"; then
        status=1
        tail -n 40 "build-fuzz/$name.log"
    fi
    grep -E 'stat::number_of_executed_units|DONE' "build-fuzz/$name.log" | tail -n 2 || true
done
exit $status
