#!/usr/bin/env bash
# Installs every Debian package zinth needs to build, run and test.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3 lld
  libsqlite3-dev nlohmann-json3-dev libssl-dev uuid-dev
  libzip-dev libdeflate-dev libxml2-dev libqpdf-dev libpoppler-cpp-dev libpng-dev
  libicu-dev libcurl4-openssl-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhnswlib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgumbo-dev epubcheck openjdk-17-jdk-headless poppler-utils pandoc
  xvfb xauth chromium fonts-wqy-microhei
  # dbus-launch: the file dialogs' settings (GSettings through dconf) start a
  # session bus with it where none runs, instead of warning at every dialog.
  dbus-x11
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
