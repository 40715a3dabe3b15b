#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the development run need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format
  nlohmann-json3-dev libicu-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qcoro-qt6-dev
  qt6-svg-dev qt6-tools-dev libxkbcommon-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript fonts-inter iso-flags-svg
  qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtwebchannel libqt6webenginecore6-bin
  libsecret-1-dev libsystemd-dev libcpp-httplib-dev
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth x11-utils
  nftables iproute2 util-linux systemd
  lintian init-system-helpers
  python3 python3-cryptography
)

# One query for all of them: a start of scripts/run.sh waits for it.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" {print $1}' || true)"
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
