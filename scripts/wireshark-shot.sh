#!/usr/bin/env bash
# Makes a real capture and shows it as Wireshark does, with the project's dissector:
#   scripts/wireshark-shot.sh docs/wireshark.png [docs/wireshark-tshark.txt]
# ledbench-cli (from build/) runs a few commands and a download against the virtual board,
# writing its side of the line with --capture; Wireshark opens it under Xvfb for the
# screenshot, tshark prints its packet list as text.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages xvfb xauth imagemagick tshark wireshark-qt
out=$(realpath -m "$1")
text=${2:+$(realpath -m "$2")}
root=$PWD
board=$root/build/tools/board/ledbench-board
cli=$root/build/tools/cli/ledbench-cli
dissector=$root/contrib/wireshark/ledbench.lua
[ -x "$board" ] && [ -x "$cli" ] || { echo "build first: ./test.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $board_pid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
head -c 300 /dev/zero | tr '\0' 'x' > logo.bin
port=/tmp/ledbench-shot # a short name for the open row
"$board" --headless --answer-commands 4F4B --link "$port" > board.out 2>&1 &
board_pid=$!
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
cat > gate.txt <<'EOF'
version
wait 300
ad 1 red 欢迎光临
wait 300
ad 2 green 一路顺风
wait 300
clock-set 2024-02-29 23:59:58
wait 300
light green
wait 300
volume 5
wait 300
raw AB 0102
wait 300
download logo.bin
EOF
"$cli" --port "$port" --capture run.pcapng --listen 300 -f gate.txt > /dev/null
kill $board_pid
wait $board_pid 2>/dev/null || true

# A profile of its own, so nothing of the user's settings comes in; the packet list, the
# details of the advertisement frame and no bytes pane.
export WIRESHARK_CONFIG_DIR=$work/profile
mkdir -p "$WIRESHARK_CONFIG_DIR"
cat > "$WIRESHARK_CONFIG_DIR/recent_common" <<'EOF'
gui.geometry_main_x: 0
gui.geometry_main_y: 0
gui.geometry_main_width: 1400
gui.geometry_main_height: 820
gui.geometry_main_maximized: FALSE
EOF
cat > "$WIRESHARK_CONFIG_DIR/recent" <<'EOF'
column.width: %m, 50, %t, 90, %p, 100, %L, 60, %i, 900
gui.geometry_main_upper_pane: 560
EOF
cat > "$WIRESHARK_CONFIG_DIR/preferences" <<'EOF'
gui.layout_content_3: NONE
gui.column.format: "No.", "%m", "Time", "%t", "Protocol", "%p", "Length", "%L", "Info", "%i"
EOF
if [ -n "$text" ]; then
    tshark -r run.pcapng -X lua_script:"$dissector" 2>/dev/null > "$text"
fi
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    wireshark -X lua_script:"$1" -r run.pcapng -g 4 > wireshark.log 2>&1 & pid=$!
    sleep "${SHOT_DELAY:-6}"
    import -window root shot.png
    convert shot.png -trim +repage "$2"
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
' _ "$dissector" "$out"
echo "$out"
