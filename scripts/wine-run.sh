#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, without a
# display and without Wine's debug output. Used by CTest as the emulator.
# QUORVEL_WINEARCH picks the prefix kind: win32 (32-bit only, the default) or
# win64 (a WoW64 prefix that runs 64-bit and 32-bit programs).
#
# Programs that run at the same time each get a prefix of their own, and so a
# Wine server of their own: one server serves every process of its prefix in
# one thread, so a busy test program (fifty controls and their server) held up
# the audio of every other, and a fault of that server hung them all. The
# build's prefix (QUORVEL_WINEPREFIX) is made once and copied into slots
# beside it (QUORVEL_WINEPREFIX.slots/N); a program takes the first free slot
# and holds it, through a lock that its processes inherit, until the last of
# them (the prefix's server included) has ended. QUORVEL_WINE_SLOTS=0 runs in
# the build's prefix itself.
set -euo pipefail
: "${QUORVEL_WINEARCH:=win32}"
: "${QUORVEL_WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/$QUORVEL_WINEARCH/wineprefix}"
: "${QUORVEL_WINE_SLOTS:=16}"
export WINEDEBUG=-all WINEARCH="$QUORVEL_WINEARCH" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Makes the prefix $1 if it is not there yet, headless: Wine's null display
# driver, chosen before the first session that creates a window starts.
make_prefix() {
  export WINEPREFIX=$1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}

base=$QUORVEL_WINEPREFIX
mkdir -p "$(dirname "$base")"
if [ "$QUORVEL_WINE_SLOTS" -le 0 ]; then
  make_prefix "$base"
  exec wine "$@"
fi

# The build's prefix is made by one program at a time.
exec {made}>"$base.lock"
flock "$made"
make_prefix "$base"
exec {made}>&-

slots=$base.slots
mkdir -p "$slots"
slot=
for ((i = 0; i < QUORVEL_WINE_SLOTS; ++i)); do
  exec {held}>"$slots/$i.lock"
  if flock -n "$held"; then
    slot=$i
    break
  fi
  exec {held}>&-
done
if [ -z "$slot" ]; then
  # All taken: wait for one.
  slot=$(( $$ % QUORVEL_WINE_SLOTS ))
  exec {held}>"$slots/$slot.lock"
  flock "$held"
fi

prefix=$slots/$slot
if [ ! -f "$prefix/.copied" ] || [ "$base/system.reg" -nt "$prefix/.copied" ]; then
  # Hard links for the prefix's files, which Wine only reads; real copies of
  # the registry and of the settings files, which Wine writes in place when
  # a file has several links.
  rm -rf "$prefix"
  cp -al "$base" "$prefix"
  find "$prefix" -type f \( -name '*.reg' -o -name '*.ini' \) -print0 |
    while IFS= read -r -d '' file; do
      cp --remove-destination "$base/${file#"$prefix"/}" "$file"
    done
  touch "$prefix/.copied"
fi
export WINEPREFIX=$prefix
exec wine "$@"
