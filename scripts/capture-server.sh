#!/usr/bin/env bash
# The sound server that a test's device capture plays into under Wine: a
# private PulseAudio server with one null sink ("cap", 8000 Hz mono 16-bit).
# Its null sink keeps real time, so Wine's audio driver is paced as by a real
# device (see tests/support/DeviceCapture.h). The sink does not rewind: Wine's
# driver rewinds a little of what it wrote at every stop (a waveOutPause or
# waveOutReset), and a rewinding sink then took nothing more from the stream
# for about two seconds after each restart.
#
# Its log and home stay in DIR/pulse. Its socket does not: a Unix socket's path
# has at most 107 bytes, which a build tree in a deep clone passes, so the
# socket lies in a short private folder under /tmp (or $TMPDIR) that start
# creates and stop removes.
#
#   capture-server.sh start DIR   starts it (unless it runs), waits for its socket, then
#                                 marks it up with DIR/pulse/ready, which holds the
#                                 socket's path
#   capture-server.sh stop DIR    stops the one started for DIR and removes its socket folder
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
dir=$2
run=$dir/pulse
pidfile=$run/server.pid
# Names the private folder of the socket, while there is one.
socketdir_file=$run/socket-dir

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

remove_socket_dir() {
  if [ -f "$socketdir_file" ]; then
    rm -rf -- "$(cat "$socketdir_file")"
    rm -f "$socketdir_file"
  fi
}

case $1 in
start)
  mkdir -p "$run"
  if running && [ -f "$run/ready" ] && [ -S "$(cat "$run/ready")" ]; then exit 0; fi
  if running; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  rm -f "$run/ready" "$pidfile"
  remove_socket_dir
  socketdir=$(mktemp -d "${TMPDIR:-/tmp}/qcap-XXXXXX")
  echo "$socketdir" >"$socketdir_file"
  socket=$socketdir/native
  # Its own home and runtime directory: nothing of a user's sound setup is
  # read, and several servers run side by side.
  HOME=$run XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run XDG_STATE_HOME=$run \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
      --log-target=stderr --log-level=${QUORVEL_CAPTURE_LOG_LEVEL:-warning} \
      -L "module-null-sink sink_name=cap rate=8000 channels=1 format=s16le norewinds=1" \
      -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
      >"$run/server.log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  # A plain file says it is up and where: Windows programs under Wine do not
  # see the socket itself.
  for _ in $(seq 100); do
    if [ -S "$socket" ]; then echo "$socket" >"$run/ready"; exit 0; fi
    running || break
    sleep 0.1
  done
  echo "capture-server: no socket on $socket; see $run/server.log" >&2
  if running; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  rm -f "$pidfile"
  remove_socket_dir
  exit 1
  ;;
stop)
  if running; then
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$pidfile" "$run/ready"
  remove_socket_dir
  ;;
*) usage ;;
esac
