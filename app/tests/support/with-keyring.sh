#!/usr/bin/env bash
# Runs a command with a private home, a private session bus and an unlocked
# Secret Service keyring, so that key-store tests never touch a real keyring.
# Usage: with-keyring.sh COMMAND [ARG]...
set -euo pipefail
home=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$home" "$runtime"
trap 'rm -rf "$home" "$runtime"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$runtime"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
exec dbus-run-session -- bash -c '
  eval "$(printf %s zelvo-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  exec "$@"
' bash "$@"
