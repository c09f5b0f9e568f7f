#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root): the given ones, or by
# default those that building, running and testing need.
#
#   bash scripts/deps.sh [PACKAGE...]
set -euo pipefail
packages=("$@")
if ((${#packages[@]} == 0)); then
  packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libjpeg62-turbo-dev libexif-dev liblcms2-dev
    libgtest-dev clang libclang-rt-14-dev
    fonts-ipafont-gothic xvfb xauth
    util-linux acl dosfstools fusefat
    qt6-svg-dev qt6-translations-l10n
    dpkg-dev file lintian appstream desktop-file-utils
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "deps.sh: missing Debian packages: ${missing[*]} (install them as root)" >&2
    exit 1
  fi
  echo "deps.sh: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
