#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them.
#
#   bash scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# SECONDS (default 60) is the whole run: with "all" (the default) the targets
# run one after another and share it evenly. Each target starts from its seeds
# in fuzz/corpus/TARGET/ and from what earlier runs found in
# build/fuzz/corpus/TARGET/ (where new inputs go). An input that makes a target
# crash or fail a check is written to build/fuzz/findings/; once the fault is
# mended, copy it into fuzz/corpus/TARGET/ so that the replay test keeps it.
# Exits non-zero when a target found something.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=(method_response media_header read_framing xml_wrapper configuration decoder)
which=${1:-all}
seconds=${2:-60}
if [ "$which" != all ]; then
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$which" ] && found=1; done
  if [ $found = 0 ]; then
    echo "fuzz: no target $which (targets: ${targets[*]})" >&2; exit 2
  fi
  targets=("$which")
fi
per_target=$(( seconds / ${#targets[@]} ))
[ "$per_target" -ge 1 ] || per_target=1

dir=build/fuzz
jobs=${QUORVEL_JOBS:-$(nproc)}
mkdir -p "$dir/findings"
if ! CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=ON -DQUORVEL_BENCH=OFF >"$dir.configure.log" 2>&1; then
  cat "$dir.configure.log"; echo "fuzz: configure failed" >&2; exit 1
fi
if ! cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/quorvel-fuzz-}"; then
  echo "fuzz: build failed" >&2; exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  log=$dir/findings/$t.log
  echo "=== $t: $per_target s"
  "$dir/fuzz/quorvel-fuzz-$t" -max_total_time="$per_target" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $rc -ne 0 ]; then
    status=1
    grep -E 'check failed|ERROR|SUMMARY|Test unit written' "$log" | head -n 8
    summary+=("$t: FOUND A FAULT (see $log)")
  else
    summary+=("$t: ${runs:-?} inputs, ${rate:-?} per second, corpus $(ls "$dir/corpus/$t" | wc -l)")
  fi
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
