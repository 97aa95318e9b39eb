#!/usr/bin/env bash
# Inside a fresh network namespace (unshare --net): bring up its loopback, the
# only interface it has, and run the command there.
set -euo pipefail
ip link set lo up
exec "$@"
