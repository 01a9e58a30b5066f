#!/usr/bin/env bash
# Builds the three Debian packages (scripts/build-packages.sh; with DEB_BUILD_OPTIONS=nocheck
# under CI, whose run has already been through the test suite), runs lintian on them (its
# output also in build-deb/lintian.txt), validates the AppStream metainfo and the desktop entry,
# unpacks the packages into a scratch root and runs every program from there without a display.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
ledbench_install_packages debhelper dpkg-dev lintian appstream desktop-file-utils man-db

fail() {
    echo "package-check: $*" >&2
    exit 1
}

version=$(sed -n 's/^project(ledbench VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

if [ "${CI:-}" = "true" ]; then
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} nocheck"
fi
scripts/build-packages.sh

out=build-deb
changes=$(ls "$out"/ledbench_"${version}"_*.changes)
echo "== lintian $changes"
status=0
lintian -i -I --fail-on error,warning "$changes" >"$out/lintian.txt" 2>&1 || status=$?
cat "$out/lintian.txt"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (exit $status)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for package in ledbench ledbench-cli ledbench-board; do
    deb=$(ls "$out/${package}_${version}"_*.deb)
    echo "== $deb"
    dpkg-deb --field "$deb" Package Version Depends
    dpkg-deb -x "$deb" "$root"
done
for path in \
    usr/bin/ledbench \
    usr/bin/ledbench-board \
    usr/bin/ledbench-cli \
    usr/share/applications/ledbench.desktop \
    usr/share/icons/hicolor/scalable/apps/ledbench.svg \
    usr/share/metainfo/io.github.ledbench.ledbench.metainfo.xml \
    usr/share/man/man1/ledbench.1.gz \
    usr/share/man/man1/ledbench-board.1.gz \
    usr/share/man/man1/ledbench-cli.1.gz; do
    [ -e "$root/$path" ] || fail "no package installs /$path"
done

depends() { dpkg-deb --field "$(ls "$out/${1}_${version}"_*.deb)" Depends; }
for dep in fonts-wqy-microhei libqt6core6 libqt6serialport6 libqt6widgets6; do
    grep -q "$dep" <<<"$(depends ledbench)" || fail "ledbench's Depends lacks $dep"
done
# The command-line program must install on a machine without any GUI library.
if grep -Eq '(^|[ ,|])(libqt6gui6|libqt6widgets6|libgl|libx)' <<<"$(depends ledbench-cli)"; then
    fail "ledbench-cli depends on a GUI library: $(depends ledbench-cli)"
fi
if ldd "$root/usr/bin/ledbench-cli" | grep -Eq 'libQt6(Gui|Widgets)|libGL|libX'; then
    fail "ledbench-cli loads GUI libraries"
fi

echo "== appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.ledbench.ledbench.metainfo.xml"
desktop-file-validate "$root/usr/share/applications/ledbench.desktop"
grep -qx 'Icon=ledbench' "$root/usr/share/applications/ledbench.desktop" || fail "no icon in the desktop entry"
for page in ledbench ledbench-board ledbench-cli; do
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

# The unpacked programs on their own: no build tree, no library path, no display.
bare() { env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
for program in ledbench ledbench-cli ledbench-board; do
    echo "== $program --help, --version"
    bare "$root/usr/bin/$program" --help >"$root/help.txt" || fail "$program --help failed"
    [ -s "$root/help.txt" ] || fail "$program --help printed nothing"
    head -n 3 "$root/help.txt"
    got=$(bare "$root/usr/bin/$program" --version) || fail "$program --version failed"
    echo "$got"
    [ "$got" = "$program $version" ] || fail "$program --version printed \"$got\""
done

# A window program without a display says so in one line and exits 1 (it used to abort).
for program in ledbench ledbench-board; do
    status=0
    got=$(bare "$root/usr/bin/$program" 2>&1) || status=$?
    echo "$program without a display: exit $status: $got"
    [ "$status" -eq 1 ] || fail "$program without a display exited $status"
    [ "$(wc -l <<<"$got")" -eq 1 ] || fail "$program without a display printed more than a line"
done

cli="$root/usr/bin/ledbench-cli"
for row in \
    'AA550364000100001818AF|version' \
    'AA5503640025000B010100BBB6D3ADB9E2C1D9E347AF|ad 1 red 欢迎光临'; do
    expected=${row%%|*}
    read -r -a words <<<"${row#*|}"
    got=$(bare "$cli" --dry-run "${words[@]}")
    echo "$got"
    grep -q " 发送数据->:$expected\$" <<<"$got" || fail "dry run of ${row#*|} gave: $got"
done
echo "package-check: ok"
