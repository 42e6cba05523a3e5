#!/usr/bin/env bash
# Builds Tolvanex against the GUI toolkits that other distributions ship, from their source
# tarballs, and runs the window tests on each build:
#   debian13    GLFW 3.4 + Dear ImGui 1.90.1
#   ubuntu2604  GLFW 3.4 + Dear ImGui 1.92.2b
# GLFW is built as a shared library and ImGui as Debian's libimgui-dev is laid out (a static
# libimgui.a with the core files and the OpenGL 3 backend, its headers under include/imgui and an
# imgui.pc), each into a prefix of its own under the build folder; the program finds them through
# PKG_CONFIG_PATH, in a Release build.
#
# Usage: scripts/toolkit-builds.sh SOURCES [BUILD_NAME...]
#   SOURCES holds glfw-3.4.tar.gz, imgui-1.90.1.tar.gz and imgui-1.92.2b.tar.gz.
# Needs an X display (DISPLAY) for the tests. TOLVANEX_TOOLKIT_BUILD_ONLY=1 skips the tests.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 SOURCES [debian13|ubuntu2604...]" >&2; exit 2; }
sources=$(realpath "$1")
shift
cd "$(dirname "$0")/.."

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(debian13 ubuntu2604)

jobs=$(nproc)
# The limits of the tests follow the time scale test.sh took (or one taken here when run alone).
source scripts/time-scale.sh
root=$PWD/build/toolkits

# The window, keys, clicks, window-manager and end-to-end tests: what the toolkit takes part in.
window_tests='^(RunWindow|WindowE2e|WaylandSession|ToolkitKeys|InputFeed|InputCollector|KeyCodes|LayoutKeys|PresentedFrame|ClickCommands|ClicksEndToEnd|CloseSignals|KeysEndToEnd|GermanKeysEndToEnd|SettingsFileE2e|LoopWakeup|WindowWithoutItsServer|WindowManagers/[A-Za-z]+|TopBarTest|Grid|ViewerTest|ViewerAtFullSize|GlTextures|Editor|App)\.|^e2e_|^app_close_on_a_slow_disk$'

unpack() {  # TARBALL DEST: the tarball's single top folder, as DEST
  local tarball=$sources/$1 dest=$2
  [ -f "$tarball" ] || { echo "toolkit-builds.sh: $tarball is missing" >&2; exit 1; }
  rm -rf "$dest" "$dest.tmp"
  mkdir -p "$dest.tmp"
  tar -xzf "$tarball" -C "$dest.tmp"
  mv "$dest.tmp"/* "$dest"
  rmdir "$dest.tmp"
}

build_glfw() {  # VERSION
  local version=$1 prefix=$root/prefix/glfw-$1
  [ -f "$prefix/.done" ] && return 0
  unpack "glfw-$version.tar.gz" "$root/src/glfw-$version"
  cmake -S "$root/src/glfw-$version" -B "$root/obj/glfw-$version" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
    -DGLFW_BUILD_X11=ON -DGLFW_BUILD_WAYLAND=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$root/obj/glfw-$version" -j "$jobs" >/dev/null
  cmake --install "$root/obj/glfw-$version" >/dev/null
  touch "$prefix/.done"
}

build_imgui() {  # VERSION
  local version=$1 prefix=$root/prefix/imgui-$1
  [ -f "$prefix/.done" ] && return 0
  local src=$root/src/imgui-$version obj=$root/obj/imgui-$version
  unpack "imgui-$version.tar.gz" "$src"
  rm -rf "$obj" "$prefix"
  mkdir -p "$obj" "$prefix/lib/pkgconfig" "$prefix/include/imgui/backends"
  local files=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp
               backends/imgui_impl_opengl3.cpp)
  printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'g++ -std=c++17 -O2 -fPIC -I"$1" -c "$1/$2" -o "$3/$(basename "$2" .cpp).o"' _ "$src" {} "$obj"
  ar rcs "$prefix/lib/libimgui.a" "$obj"/*.o
  cp "$src"/*.h "$prefix/include/imgui/"
  cp "$src"/backends/imgui_impl_opengl3.h "$src"/backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/backends/"
  cat >"$prefix/lib/pkgconfig/imgui.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Bloat-free Immediate Mode Graphical User interface for C++
Version: $version
Libs: -L\${libdir} -limgui
Libs.private: -lm -ldl
Cflags: -I\${includedir}
EOF
  touch "$prefix/.done"
}

run_build() {  # NAME GLFW_VERSION IMGUI_VERSION
  local name=$1 glfw=$2 imgui=$3 build=$root/$name
  local started=$SECONDS
  echo "== $name: GLFW $glfw, Dear ImGui $imgui"
  build_glfw "$glfw"
  build_imgui "$imgui"
  PKG_CONFIG_PATH="$root/prefix/glfw-$glfw/lib/pkgconfig:$root/prefix/imgui-$imgui/lib/pkgconfig" \
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target tolvanex tolvanex_ui_tests tolvanex_slow_disk
  echo "== $name: built in $((SECONDS - started)) s"
  [ "${TOLVANEX_TOOLKIT_BUILD_ONLY:-0}" = 1 ] && return 0
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout "$(scaled 300)" -R "$window_tests"
  echo "== $name: built and tested in $((SECONDS - started)) s"
}

for name in "${names[@]}"; do
  case $name in
    debian13) run_build debian13 3.4 1.90.1 ;;
    ubuntu2604) run_build ubuntu2604 3.4 1.92.2b ;;
    *) echo "toolkit-builds.sh: unknown build $name (debian13, ubuntu2604)" >&2; exit 2 ;;
  esac
done
