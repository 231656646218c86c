#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Qorm GUI need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git make procps
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  nlohmann-json3-dev libargon2-dev libssl-dev libbrotli-dev zlib1g-dev libpng-dev
  libgtest-dev googletest esbuild librsvg2-bin zenity
)
if [ "${1:-}" = "--test" ]; then
  packages+=(xvfb x11-utils xdotool imagemagick clang libclang-rt-14-dev clang-format
    at-spi2-core python3-pyatspi locales argon2 python3-cryptography qpdf poppler-utils dbus-daemon nodejs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The window tests run under LANG=en_US.UTF-8, which must exist for GTK to use it; the text rules
# are also tested under tr_TR.UTF-8, whose lower case of "I" is a dotless i.
if [ "${1:-}" = "--test" ]; then
  missing_locales=()
  for name in en_US tr_TR; do
    locale -a 2>/dev/null | grep -qi "^${name}\.utf-\?8$" || missing_locales+=("$name")
  done
  if [ ${#missing_locales[@]} -gt 0 ]; then
    for name in "${missing_locales[@]}"; do
      "${as_root[@]}" sed -i "s/^# *${name}.UTF-8 UTF-8/${name}.UTF-8 UTF-8/" /etc/locale.gen
    done
    "${as_root[@]}" locale-gen >/dev/null
  fi
fi
