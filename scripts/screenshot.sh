#!/usr/bin/env bash
# Starts a program under Xvfb and saves a screenshot of the screen: screenshot.sh out.png cmd...
set -euo pipefail
. "$(dirname "$0")/setup.sh"
ledbench_install_packages xvfb xauth imagemagick
out=$1
shift
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    "$@" & pid=$!
    sleep "${SHOT_DELAY:-2}"
    import -window root "'"$out"'"
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
' _ "$@"
