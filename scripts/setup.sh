# Shared set-up for start.sh and test.sh: installs the Debian packages that are missing,
# then configures and builds into the given build directory. Quick when all is in place.
set -euo pipefail

# What the tool needs to build and run; every script installs these.
ledbench_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev libqt6serialport6
    libgl-dev
    fonts-wqy-microhei
)
# What the test suite needs beyond the tool's packages: ser2net, the serial server the network
# port tests start in front of a pty, tshark (with Wireshark's Lua support), which reads the
# captures through contrib/wireshark/ledbench.lua, and python3-junitparser, the JUnit reader
# the test runs' reports are read with. Its GUI tests run on the offscreen platform, which
# comes with Qt, and Qt Test comes with qt6-base-dev. tshark's package asks whether users may
# capture; installed without questions it answers no.
ledbench_test_packages=(ser2net tshark python3-junitparser)

ledbench_install_packages() {
    local missing=()
    local p
    for p in "${ledbench_packages[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# ledbench_build <build-dir> [extra cmake arguments...]
ledbench_build() {
    local dir=$1
    shift
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local werror=OFF
    [ "${CI:-}" = "true" ] && werror=ON
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLEDBENCH_WERROR=$werror "$@" >/dev/null
    cmake --build "$root/$dir"
}
