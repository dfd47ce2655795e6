#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the native, sanitizer, win32 and
# win64 builds and runs every test of each. Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# The audio tests play in real time: running too many at once starves them.
test_jobs=$(( jobs < 8 ? jobs : 8 ))
# No test program needs a minute on its own; one that hangs (a Wine server
# that died under it) is ended after five and fails. A test that fails once is
# a finding: nothing runs again.

bash scripts/setup.sh || { echo "test: setup failed"; exit 1; }

status=0
summary=()

run_build() {
  local name=$1; shift
  local dir=build/$name
  echo "=== $name: configure and build"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; summary+=("$name: configure FAILED"); status=1; return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    summary+=("$name: build FAILED"); status=1; return
  fi
  if [ "$name" = win32 ] || [ "$name" = win64 ]; then
    # Create the Wine prefix once, before tests start in parallel: 32-bit for
    # win32, WoW64 for win64.
    QUORVEL_WINEARCH=$name QUORVEL_WINEPREFIX="$root/$dir/wineprefix" scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  fi
  echo "=== $name: tests"
  local log=$dir/ctest.log
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  summary+=("$name: ${line:-no CTest summary}")
  [ "$rc" -eq 0 ] || status=1
}

mkdir -p build
run_build native
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build asan -DQUORVEL_SANITIZE=ON -DQUORVEL_BENCH=OFF
unset ASAN_OPTIONS UBSAN_OPTIONS
TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/tsan-suppressions.txt" run_build tsan -DQUORVEL_TSAN=ON -DQUORVEL_BENCH=OFF
run_build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" -DQUORVEL_BENCH=OFF
# After win32: its DLL and host go into the package and the side-by-side test.
run_build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DQUORVEL_BENCH=OFF

echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
