#!/usr/bin/env bash
# Runs a program on a broadway display of its own: a GDK screen that is not an
# X11 screen. The display's sockets live in a private folder, so that runs in
# parallel never meet.
# Usage: broadway_run.sh PROGRAM [ARGS...]
set -euo pipefail
work=$(mktemp -d)
daemon=""
stop_daemon() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_daemon EXIT

export XDG_RUNTIME_DIR=$work
mkfifo "$work/daemon-output"
broadwayd --unixsocket "$work/http.socket" :1 >"$work/daemon-output" 2>&1 &
daemon=$!
exec 3<"$work/daemon-output"
# The daemon names its socket once it accepts clients, or says why it cannot.
first_line=""
read -r first_line <&3 || true
case $first_line in
  "Listening on "*) ;;
  *) echo "broadwayd did not start: $first_line"; exit 1 ;;
esac
GDK_BACKEND=broadway BROADWAY_DISPLAY=:1 "$@"
