#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, without a
# display and without Wine's debug output. Used by CTest as the emulator.
# QUORVEL_WINEARCH picks the prefix kind: win32 (32-bit only, the default) or
# win64 (a WoW64 prefix that runs 64-bit and 32-bit programs).
set -euo pipefail
: "${QUORVEL_WINEARCH:=win32}"
: "${QUORVEL_WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/$QUORVEL_WINEARCH/wineprefix}"
export WINEPREFIX="$QUORVEL_WINEPREFIX" WINEDEBUG=-all WINEARCH="$QUORVEL_WINEARCH" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Headless windows: Wine's null display driver, chosen before the first
# session that creates a window starts (also for a prefix made before this).
if ! grep -q '^"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -w || true
fi
exec wine "$@"
