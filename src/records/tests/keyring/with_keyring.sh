#!/usr/bin/env bash
# Runs a test program on a private session bus with its own unlocked keyring in a scratch home,
# so the libsecret store is exercised against a real secret service and never the user's own.
set -euo pipefail
program=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- bash -c '
  # The password unlocks (and first creates) the scratch login keyring.
  printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"
' keyring "$program" "$@"
