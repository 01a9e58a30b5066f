#!/usr/bin/env bash
# Builds ledbench (installing what a fresh Debian 12 machine lacks) and starts it.
# Extra cmake arguments may follow, e.g. ./start.sh -DLEDBENCH_DOWNLOAD=ON
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
ledbench_install_packages
ledbench_build build "$@"
exec ./build/src/app/ledbench
