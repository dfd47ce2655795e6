#!/usr/bin/env bash
# The demo. On a fresh Debian 12 machine (as root, or with sudo) it installs
# what is missing, builds the native build, starts the test image server on
# 127.0.0.1 with a sample audio source (a speech-like signal, live and as a
# recording with a hole), and plays it with quorvel-play on the default output:
# first live audio, then the recording from a few seconds back. Without a
# sound device the output falls back to the render that plays nothing. What
# was played is written to WAV files, named at the end. Everything it starts,
# it stops.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${QUORVEL_DEMO_BUILD:-build/native}
out=build/demo
mkdir -p "$out"

echo "== setting up (scripts/setup.sh, log in $out/setup.log)"
if ! bash scripts/setup.sh >"$out/setup.log" 2>&1; then
  tail -n 20 "$out/setup.log"
  echo "demo: setup failed" >&2
  exit 1
fi

echo "== building the test image server and quorvel-play ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 ||
  { tail -n 20 "$out/configure.log"; echo "demo: configure failed" >&2; exit 1; }
cmake --build "$build" --target quorvel-testserver quorvel-play

server_bin=$build/tools/testserver/quorvel-testserver
play_bin=$build/tools/play/quorvel-play

# A password for this run only; it travels through the environment and is
# never shown.
QUORVEL_DEMO_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export QUORVEL_DEMO_PASSWORD
user=demo
guid="{5A3C0B6E-7D1F-4E8A-9C2B-1F0E6D4A7B93}"

# The recording began 30 s ago and lasts a minute; 28 s into it there is a
# hole of 1.5 s. Playback starts 26 s into it: 2 s of audio, the hole, audio.
now_ms=$(date +%s%3N)
recording_start=$((now_ms - 30000))
playback_from=$((recording_start + 26000))

server_out=$out/server.out
server_pid=
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT

echo "== starting the test image server on 127.0.0.1"
"$server_bin" --address 127.0.0.1 --port 0 --user "$user" --password-env QUORVEL_DEMO_PASSWORD \
  --source "$guid" --display-name "Demo microphone" \
  --codec 3 --subtype 1 --signal speech \
  --recording-start "$recording_start" --recording-length 60000 --hole 28000:1500 \
  --duration 120 >"$server_out" 2>"$out/server.err" &
server_pid=$!

port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$server_out" 2>/dev/null | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$out/server.err" >&2
  echo "demo: the test image server did not start" >&2
  exit 1
fi
echo "   listening on port $port"

source_args=(--host 127.0.0.1 --port "$port" --source "$guid" --user "$user"
  --password-env QUORVEL_DEMO_PASSWORD --render waveout)

echo "== live audio, 6 s"
"$play_bin" "${source_args[@]}" --live --duration 6 --wav "$out/demo-live.wav"

echo "== recorded audio from $(date -u -d @$((playback_from / 1000)) +%H:%M:%S) UTC, 6 s (a hole of 1.5 s after 2 s)"
"$play_bin" "${source_args[@]}" --from "$playback_from" --duration 6 --wav "$out/demo-recorded.wav"

stop_server
trap - EXIT
echo "== done; what was played:"
echo "   $root/$out/demo-live.wav"
echo "   $root/$out/demo-recorded.wav"
