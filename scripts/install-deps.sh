#!/usr/bin/env bash
# Installs every Debian package that building, running and testing poshost needs.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  libqt6webenginecore6-bin qt6-serialport-dev
  qt6-l10n-tools libgl-dev libxkbcommon-dev libxcb1-dev libxcb-res0-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev zlib1g-dev libjpeg-dev
  libzint-dev libqrencode-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-dev
  mosquitto mosquitto-clients socat
  xvfb xdotool x11-utils xdg-utils
  cups cups-client cups-bsd libcups2-dev
  zbar-tools
  fonts-wqy-zenhei fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
# The broker package starts a system broker; tests start their own on free ports.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now mosquitto >/dev/null 2>&1 || true; fi
