#!/usr/bin/env bash
# Runs a command in a network namespace of its own that holds only a loopback
# interface, so that a server, multicast and scans started by the command
# never reach a real interface. Needs root (or CAP_SYS_ADMIN).
# Usage: with-netns.sh COMMAND [ARG]...
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
