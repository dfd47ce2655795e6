#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12, idempotently.
# Run as root (or through sudo). Safe to run again: it installs only what is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
third="$here/build/third_party"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

native_pkgs=(build-essential cmake ninja-build pkg-config git
  libpugixml-dev googletest libgtest-dev libbenchmark-dev libasound2-dev libspandsp-dev
  alsa-utils sox)
# clang's libFuzzer and sanitizer runtimes, for scripts/fuzz.sh.
fuzz_pkgs=(clang libclang-rt-14-dev)
win_pkgs=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-tools mingw-w64-i686-dev libwine-dev wine wine32:i386 dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64
  pulseaudio libasound2-plugins:i386 libasound2-plugins:amd64
  mono-mcs)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=1
fi
for p in "${native_pkgs[@]}" "${fuzz_pkgs[@]}" "${win_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

# Source lines are needed for the pugixml source package of the win32 build.
enable_src() {
  local changed=0
  if [ -f /etc/apt/sources.list.d/debian.sources ] &&
     ! grep -q '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
    as_root sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    changed=1
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list &&
     ! grep -q '^deb-src ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee -a /etc/apt/sources.list >/dev/null
    changed=1
  fi
  return $changed
}
if ! enable_src; then need_update=1; fi

if [ ${#missing[@]} -gt 0 ] || [ "${need_update:-0}" = 1 ] || [ ! -d "$third/pugixml" ]; then
  as_root apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# pugixml sources for the cross build, unpacked into the build tree.
if [ ! -f "$third/pugixml/src/pugixml.cpp" ]; then
  mkdir -p "$third"
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq pugixml >/dev/null 2>&1 || apt-get source pugixml)
  src=$(find "$tmp" -maxdepth 1 -type d -name 'pugixml-*' | head -n 1)
  rm -rf "$third/pugixml"
  mv "$src" "$third/pugixml"
  rm -rf "$tmp"
fi
echo "setup: done"
