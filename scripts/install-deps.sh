#!/usr/bin/env bash
# Installs the Debian packages a build needs, skipping those already present.
# Usage: scripts/install-deps.sh [engine|test|app|bench]...
set -euo pipefail

engine=(libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev libutf8proc-dev
        cmake ninja-build clang libclang-rt-14-dev pkg-config ccache)
# qmllint reads the type descriptions of the QtQml modules (Connections,
# Binding, Timer...), which the application itself does not need installed.
# The window driven through its accessibility tree, as screen readers drive it:
# the accessibility bus and its Python client.
test=(libgtest-dev libgmock-dev curl openssl iproute2 chromium unzip
      qml6-module-qtqml qml6-module-qtqml-models
      at-spi2-core python3-pyatspi gir1.2-atspi-2.0)
# The Qt application, its platform layers and what its tests drive: a virtual
# X server for the views, a private session bus with a keyring for the key store,
# zbarimg to read QR codes back, xdotool to press keys in a running window. Qt Quick's own file dialog (used where the
# desktop offers none) lists folders through the labs folder-list model. The
# application's icon is an SVG file (Qt's SVG image plugin).
app=(qt6-base-dev qt6-declarative-dev qt6-qpa-plugins
     qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
     qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
     qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qml6-module-qt-labs-settings
     qml6-module-qt-labs-folderlistmodel
     qml6-module-qtcore qml6-module-qt5compat-graphicaleffects qml6-module-qttest
     libsecret-1-dev libqrencode-dev libarchive-dev
     fonts-material-design-icons-iconfont fonts-noto-core fonts-noto-cjk libqt6svg6
     xvfb xauth dbus dbus-x11 gnome-keyring zbar-tools zip xdotool)

# The baselines the benchmarks in bench/ measure beside the engine, and what
# the application's benchmarks drive it with: a virtual X server, a private
# session bus, the accessibility bus and its Python client, xdotool.
bench=(socat tar openssl strace tcpdump xvfb xauth dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
       xdotool)

wanted=()
for set in "${@:-engine}"; do
  case "$set" in
    engine) wanted+=("${engine[@]}") ;;
    app) wanted+=("${engine[@]}" "${app[@]}") ;;
    bench) wanted+=("${engine[@]}" "${bench[@]}") ;;
    test)
      wanted+=("${engine[@]}" "${app[@]}" "${test[@]}")
      # The browser tests run under node; the machine image may bring its own.
      if ! command -v node >/dev/null || ! command -v npm >/dev/null; then wanted+=(nodejs npm); fi
      ;;
    *) echo "unknown package set: $set" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
