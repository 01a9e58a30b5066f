#!/usr/bin/env bash
# Builds ledbench with its tests (installing what a fresh Debian 12 machine lacks) and runs
# the whole suite through ctest; GUI tests run on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
ledbench_install_packages "${ledbench_test_packages[@]}"
ledbench_build build "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)"
