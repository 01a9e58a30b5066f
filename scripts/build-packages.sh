#!/usr/bin/env bash
# Builds the Debian packages (ledbench, ledbench-cli, ledbench-board) with dpkg-buildpackage
# in a scratch copy of the source tree, so neither the tree nor its parent gets build output.
# The packages, the .changes and the build log end up in build-deb/.
# Options for the build go through DEB_BUILD_OPTIONS as usual, e.g.
#   DEB_BUILD_OPTIONS=nocheck scripts/build-packages.sh     # without building the test suite
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/setup.sh
ledbench_install_packages debhelper dpkg-dev

out=$root/build-deb
scratch=$out/src
rm -rf "$out"
mkdir -p "$scratch/ledbench"

# The tree as it is (committed or not), without build directories or anything ignored.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$scratch/ledbench"
else
    tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$scratch/ledbench"
fi

options=${DEB_BUILD_OPTIONS:-}
[[ " $options " == *" parallel="* ]] || options="$options parallel=$(nproc)"
echo "dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=${options# })"
if ! (cd "$scratch/ledbench" &&
    DEB_BUILD_OPTIONS=${options# } dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log" >&2
    echo "build-packages: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
fi
mv "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$out"/
find "$scratch" -maxdepth 1 -name '*.ddeb' -exec mv {} "$out"/ \;
rm -rf "$scratch"
ls -1 "$out"
