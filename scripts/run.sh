#!/usr/bin/env bash
# Starts the host. Without a display it starts a private X server so the window has somewhere to go.
set -euo pipefail
exe="$1"; shift || true
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  exec xvfb-run -a "$exe" "$@"
fi
exec "$exe" "$@"
