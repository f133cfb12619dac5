#!/usr/bin/env bash
# Installs every Debian package that building, running and testing poshost needs. It installs packages
# only: no service of the machine is started, stopped or disabled (the tests start their own broker and
# print server on private ports, and a broker or print server the machine runs keeps running).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  libqt6webenginecore6-bin qt6-serialport-dev
  qt6-l10n-tools qt6-translations-l10n libgl-dev libxkbcommon-dev libxcb1-dev libxcb-res0-dev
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
# Packages that bring a service (mosquitto, cups) start it when installed; Debian's policy-rc.d hook keeps
# them from it for the time of this install. A hook the machine has already is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap '$SUDO rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# Written by poshost install-deps.sh for the time of its install: start no service.\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
