#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root): the given ones, or by
# default those that building, running and testing need.
#
#   bash scripts/deps.sh [PACKAGE...]
set -euo pipefail
packages=("$@")
if ((${#packages[@]} == 0)); then
  packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libjpeg62-turbo-dev libexif-dev liblcms2-dev libexiv2-dev exiv2
    libgtest-dev clang libclang-rt-14-dev
    fonts-ipafont-gothic xvfb xauth
    qt6-translations-l10n locales libfontconfig-dev
    util-linux acl dosfstools fusefat trash-cli
    qt6-svg-dev
    dpkg-dev file lintian appstream desktop-file-utils
    chromium nodejs
  )
  need_ja_locale=1
  # The gallery's browser test needs npm; some node builds bring their own.
  command -v npm >/dev/null || packages+=(npm)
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

# The window tests run under a Japanese locale as well as C.UTF-8.
if [[ -n "${need_ja_locale:-}" ]] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  if ((EUID != 0)); then
    echo "deps.sh: the locale ja_JP.UTF-8 is missing (generate it as root)" >&2
    exit 1
  fi
  echo "deps.sh: generating the locale ja_JP.UTF-8" >&2
  sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen
fi
