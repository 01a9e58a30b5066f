#!/usr/bin/env bash
# Builds the Debian package from the build/ tree the test command made, checks what it holds
# and its desktop entry, unpacks it into a scratch root and runs ledbench-cli from there.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages dpkg-dev desktop-file-utils

if [ ! -f build/CMakeCache.txt ]; then
    ledbench_build build
fi
cmake --build build --target deb

deb=$(ls -t build/packages/ledbench_*.deb | head -n1)
echo "package: $deb"
dpkg-deb --info "$deb"

fail() {
    echo "package-check: $*" >&2
    exit 1
}

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in \
    ./usr/bin/ledbench \
    ./usr/bin/ledbench-board \
    ./usr/bin/ledbench-cli \
    ./usr/share/applications/ledbench.desktop \
    ./usr/share/icons/hicolor/scalable/apps/ledbench.svg \
    ./usr/share/man/man1/ledbench.1 \
    ./usr/share/man/man1/ledbench-board.1 \
    ./usr/share/man/man1/ledbench-cli.1; do
    grep -qx -- "$path" <<<"$contents" || fail "missing $path"
done

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for dep in fonts-wqy-microhei libqt6core6 libqt6serialport6 libqt6widgets6; do
    grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/ledbench.desktop"
grep -qx 'Icon=ledbench' "$root/usr/share/applications/ledbench.desktop" || fail "no icon in the desktop entry"
for page in ledbench ledbench-board ledbench-cli; do
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# The installed program on its own: no build tree, no library path.
cli="$root/usr/bin/ledbench-cli"
env -u LD_LIBRARY_PATH "$cli" --version
expected='AA5503640025000B010100BBB6D3ADB9E2C1D9E347AF'
out=$(env -u LD_LIBRARY_PATH "$cli" --dry-run ad 1 red 欢迎光临)
echo "$out"
grep -q " 发送数据->:$expected\$" <<<"$out" || fail "dry run gave: $out"
if ldd "$cli" | grep -Eq 'libQt6(Gui|Widgets)'; then
    fail "ledbench-cli loads GUI libraries"
fi
echo "package-check: ok"
