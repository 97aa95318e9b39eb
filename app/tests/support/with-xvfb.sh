#!/usr/bin/env bash
# Runs a command under a private virtual X server, with a private runtime
# folder, so that Qt Quick renders through OpenGL (llvmpipe) as on a desktop.
# Usage: with-xvfb.sh COMMAND [ARG]...
set -euo pipefail
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
# libxkbcommon-x11 hands strndup buffers that are not NUL-terminated within
# the length it gives, which strndup allows; the sanitizer's strict string
# checks would report that system library's read as ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}strict_string_checks=0"
exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "$@"
