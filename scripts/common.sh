# Shared by scripts/run.sh and scripts/test.sh: installs what the build and
# the tests need (apt-get, via sudo when not root), then builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUORVANE_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev libxxhash-dev
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    fonts-dejavu-core fonts-liberation
    xvfb xauth xdotool imagemagick libxcb1-dev
    dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
    g++-mingw-w64-x86-64-posix googletest wine wine64
    locales libfaketime
)

install_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        install_missing "${missing[@]}"
    fi
    install_french_locale
}

install_missing() {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: $*"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

# The tests run the programs under French settings (LC_ALL=fr_FR.UTF-8), and
# wine keeps the short date set for it only under one Unix locale.
install_french_locale() {
    locale -a 2>/dev/null | grep -qix 'fr_FR.utf8' && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" localedef -i fr_FR -f UTF-8 fr_FR.UTF-8
}

# Under CI (CI set, as CI services do), a warning of the project's own code
# fails the build; elsewhere it is only printed. Given to every configure, so
# a build directory does not keep the other setting.
if [ -n "${CI:-}" ] && [ "$CI" != false ]; then
    WERROR=ON
else
    WERROR=OFF
fi

build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR="$WERROR" >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}
