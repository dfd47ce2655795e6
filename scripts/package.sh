#!/usr/bin/env bash
# Builds both widths of the control and writes the Windows developer package
# dist/quorvel-windows-<version>.zip (the version is the project's, from the
# top CMakeLists.txt). The 64-bit build packs it; see cmake/WindowsPackage.cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

build() {
  local name=$1 toolchain=$2
  echo "=== $name: configure and build"
  mkdir -p build
  cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DQUORVEL_BENCH=OFF >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; exit 1; }
  cmake --build "build/$name" -j "$jobs" --target "${@:3}"
}

# The 32-bit tree first: the 64-bit build takes its DLL and type library.
build win32 toolchain-mingw32.cmake Quorvel quorvel-example-playlive
build win64 toolchain-mingw64.cmake quorvel_windows_package

version=$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build/win64/package/quorvel-windows-$version.zip
[ -f "$zip" ] || { echo "package: $zip was not made"; exit 1; }
mkdir -p dist
cp "$zip" dist/
echo "package: dist/quorvel-windows-$version.zip"
# What a user unpacks: one folder named after the version.
cmake -E tar tf "dist/quorvel-windows-$version.zip"
