# Qt 6.4.2 for 64-bit Windows, static, made from Debian's own qt6-base source
# with mingw-w64. Sourced after common.sh. Finds it in a cache folder; else
# unpacks the ready build from ../shared/qt-windows/ there; else (only when
# asked) builds it from source, about 70 minutes on 2 cores.
QT_WINDOWS_NOM=qt-6.4.2-mingw64-static
QT_WINDOWS_CACHE="${QUORVANE_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/qt-windows}"
QT_WINDOWS_ARCHIVE="${QUORVANE_QT_ARCHIVE:-$ROOT/../shared/qt-windows/$QT_WINDOWS_NOM.tar.xz}"
QT_WINDOWS="$QT_WINDOWS_CACHE/$QT_WINDOWS_NOM"

qt_windows_pret() { [ -f "$QT_WINDOWS/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ]; }

# Where a Qt for Windows can come from without building it; "" when nowhere.
qt_windows_source() {
    if qt_windows_pret; then
        echo "cache $QT_WINDOWS"
    elif [ -f "$QT_WINDOWS_ARCHIVE" ]; then
        echo "shared build $QT_WINDOWS_ARCHIVE"
    fi
}

# Unpacks the shared build into the cache (once).
qt_windows_deballer() {
    qt_windows_pret && return 0
    [ -f "$QT_WINDOWS_ARCHIVE" ] || return 1
    echo "Unpacking $QT_WINDOWS_ARCHIVE into $QT_WINDOWS_CACHE"
    mkdir -p "$QT_WINDOWS_CACHE"
    local tmp
    tmp="$(mktemp -d "$QT_WINDOWS_CACHE/.deballage.XXXXXX")"
    tar -xJf "$QT_WINDOWS_ARCHIVE" -C "$tmp"
    rm -rf "$QT_WINDOWS"
    mv "$tmp/$QT_WINDOWS_NOM" "$QT_WINDOWS"
    rmdir "$tmp"
    qt_windows_pret
}

# Debian's qt6-base source for bookworm, through a private sources list that
# holds one deb-src entry; the system's own lists are left alone.
qt_windows_source_debian() {
    local travail="$1" apt_dir="$1/apt"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
    echo "deb-src http://deb.debian.org/debian bookworm main" \
        >"$apt_dir/sources.list.d/qt6-base-source.list"
    local options=(-o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache::Archives=$apt_dir/archives")
    apt-get "${options[@]}" update -qq
    (cd "$travail" && apt-get "${options[@]}" source --download-only qt6-base)
    ls "$travail"/qt6-base_6.4.2*.dsc >/dev/null
}

# Builds it from Debian's source, as ../shared/qt-windows/BUILD.txt says.
qt_windows_construire() {
    local travail="$BUILD/qt-windows-source" toolchain="$ROOT/cmake/mingw-w64-x86_64.cmake"
    local paquets=(dpkg-dev ninja-build xz-utils) p manquants=()
    for p in "${paquets[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || manquants+=("$p")
    done
    if ((${#manquants[@]})); then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${manquants[@]}"
    fi
    echo "Building Qt for Windows from Debian's qt6-base source (about 70 minutes on 2 cores)"
    mkdir -p "$travail"
    qt_windows_source_debian "$travail"
    local src="$travail/qtbase-everywhere-src-6.4.2"
    rm -rf "$src"
    tar -xf "$(ls "$travail"/qt6-base_6.4.2*.orig.tar.xz | head -1)" -C "$travail"

    # Debian's source lacks the tablet header (src/3rdparty/wintab): the
    # Windows platform plugin goes without tablet input.
    local plugin="$src/src/plugins/platforms/windows" f
    for f in qwindowscontext.cpp qwindowspointerhandler.cpp qwindowspointerhandler.h; do
        sed -i 's/QT_CONFIG(tabletevent)/0/g' "$plugin/$f"
    done
    # The block that adds qwindowstabletsupport.cpp never applies.
    sed -i 's/CONDITION QT_FEATURE_tabletevent/CONDITION FALSE/' "$plugin/CMakeLists.txt"
    grep -q "CONDITION FALSE" "$plugin/CMakeLists.txt"

    cmake -G Ninja -S "$src" -B "$travail/build" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$QT_WINDOWS" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_vulkan=OFF -DFEATURE_testlib=ON \
        -DFEATURE_widgets=ON -DFEATURE_gui=ON
    ninja -C "$travail/build" -j "$(nproc)"
    cmake --install "$travail/build"
    qt_windows_pret
}

# A usable Qt for Windows in $QT_WINDOWS: the cache, the shared build, or
# (with "construire") a build from source.
qt_windows() {
    qt_windows_pret && return 0
    qt_windows_deballer && return 0
    [ "${1:-}" = construire ] && qt_windows_construire
}
