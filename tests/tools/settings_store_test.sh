#!/usr/bin/env bash
# The window's file dialogs keep their settings (last folder, hidden files)
# in GSettings. On a machine without a session bus, writing them must start
# one (dbus-launch) rather than print a dconf warning at every dialog.
set -uo pipefail
command -v xvfb-run >/dev/null && command -v gsettings >/dev/null || { echo "skip: no xvfb-run or gsettings"; exit 0; }
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
out="$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" GSETTINGS_BACKEND=dconf \
  timeout 120 xvfb-run -a gsettings set org.gtk.Settings.FileChooser show-hidden false 2>&1)"
if grep -q "dconf-WARNING" <<<"$out"; then
  echo "FAIL: a settings write without a session bus warns: $out" >&2
  exit 1
fi
echo "settings store: ok"
