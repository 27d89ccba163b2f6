# Qt 6.4.2 for 64-bit Windows, static, without ICU: sourced by the Windows
# scripts after common.sh. qt_windows_present says whether one is at hand
# (the cache, or the shared build beside the repository, unpacked into the
# cache); qt_windows_construire builds it from Debian's own qt6-base source
# (about 70 minutes on 2 cores) into the cache. Both leave its prefix in
# QT_WINDOWS.

QT_WINDOWS_NOM="qt-6.4.2-mingw64-static"
QT_WINDOWS_CACHE="${QUORVANE_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane}"
QT_WINDOWS="$QT_WINDOWS_CACHE/$QT_WINDOWS_NOM"
QT_WINDOWS_PARTAGE="$ROOT/../shared/qt-windows/$QT_WINDOWS_NOM.tar.xz"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"

qt_windows_present() {
    [ -f "$QT_WINDOWS/lib/cmake/Qt6/Qt6Config.cmake" ] && return 0
    [ -f "$QT_WINDOWS_PARTAGE" ] || return 1
    echo "Unpacking $QT_WINDOWS_PARTAGE into $QT_WINDOWS_CACHE"
    mkdir -p "$QT_WINDOWS_CACHE"
    tar -xJf "$QT_WINDOWS_PARTAGE" -C "$QT_WINDOWS_CACHE"
    [ -f "$QT_WINDOWS/lib/cmake/Qt6/Qt6Config.cmake" ]
}

qt_windows_construire() {
    local travail="$QT_WINDOWS_CACHE/source"
    local apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$travail/sources"
        -o Dir::State::Lists="$travail/lists")
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    mkdir -p "$travail/sources" "$travail/lists/partial"
    # Debian's source only, through a sources list of our own.
    echo "deb-src http://deb.debian.org/debian bookworm main" >"$travail/sources/qt6-base.list"
    "${sudo[@]}" apt-get "${apt[@]}" update -qq
    (cd "$travail" && apt-get "${apt[@]}" source --download-only qt6-base)
    rm -rf "$travail/qtbase-everywhere-src-6.4.2"
    tar -xf "$travail"/qt6-base_6.4.2*.orig.tar.* -C "$travail"
    local src="$travail/qtbase-everywhere-src-6.4.2"
    local win="$src/src/plugins/platforms/windows"
    # Debian's source leaves out the tablet header (src/3rdparty/wintab):
    # the Windows plugin goes without tablet input.
    sed -i 's/QT_CONFIG(tabletevent)/0/g' "$win/qwindowscontext.cpp" \
        "$win/qwindowspointerhandler.cpp" "$win/qwindowspointerhandler.h"
    sed -i 's/\(qt_internal_extend_target(QWindowsIntegrationPlugin\) CONDITION QT_FEATURE_tabletevent/\1 CONDITION FALSE/' \
        "$win/CMakeLists.txt"
    local generateur=()
    command -v ninja >/dev/null && generateur=(-G Ninja)
    cmake "${generateur[@]}" -S "$src" -B "$travail/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$QT_WINDOWS" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_vulkan=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON \
        -DFEATURE_gui=ON
    cmake --build "$travail/build" -j "$(nproc)"
    cmake --install "$travail/build"
    rm -rf "$travail"
}

# CMake options of a build against that Qt.
qt_windows_options() {
    printf '%s\n' -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_PREFIX_PATH="$QT_WINDOWS" \
        -DCMAKE_FIND_ROOT_PATH="$QT_WINDOWS" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
}
