#!/usr/bin/env bash
# The sound server that a test's device capture plays into under Wine: a
# private PulseAudio server with one null sink ("cap", 8000 Hz mono 16-bit),
# reached on DIR/pulse/native. Its null sink keeps real time, so Wine's audio
# driver is paced as by a real device (see tests/audio/DeviceCapture.h). The
# sink does not rewind: Wine's driver rewinds a little of what it wrote at
# every stop (a waveOutPause or waveOutReset), and a rewinding sink then took
# nothing more from the stream for about two seconds after each restart.
#
#   capture-server.sh start DIR   starts it (unless it runs), waits for its socket, then
#                                 marks it up with DIR/pulse/ready
#   capture-server.sh stop DIR    stops the one started for DIR
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
dir=$2
run=$dir/pulse
pidfile=$run/server.pid

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case $1 in
start)
  mkdir -p "$run"
  if running && [ -S "$run/native" ] && [ -f "$run/ready" ]; then exit 0; fi
  rm -f "$run/native" "$run/ready" "$pidfile"
  # Its own home and runtime directory: nothing of a user's sound setup is
  # read, and several servers run side by side.
  HOME=$run XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run XDG_STATE_HOME=$run \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
      --log-target=stderr --log-level=${QUORVEL_CAPTURE_LOG_LEVEL:-warning} \
      -L "module-null-sink sink_name=cap rate=8000 channels=1 format=s16le norewinds=1" \
      -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" \
      >"$run/server.log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  # A plain file says it is up: Windows programs under Wine do not see the
  # socket itself.
  for _ in $(seq 100); do
    if [ -S "$run/native" ]; then touch "$run/ready"; exit 0; fi
    running || break
    sleep 0.1
  done
  echo "capture-server: no socket on $run/native; see $run/server.log" >&2
  exit 1
  ;;
stop)
  if running; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$pidfile" "$run/ready"
  ;;
*) usage ;;
esac
