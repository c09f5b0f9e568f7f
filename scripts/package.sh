#!/usr/bin/env bash
# Builds the Debian package in build-deb/ with Debian's own compiler and linker flags and
# prints the path of build-deb/packages/tolvane_VERSION_amd64.deb; its debug symbols are
# beside it in tolvane-dbgsym_VERSION_amd64.ddeb.
#
#   bash scripts/package.sh
#
# TOLVANE_PACKAGE_BUILD names a release tree built with those flags already (scripts/test.sh
# gives its own): the package is then made from it, without a second build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
tree=${TOLVANE_PACKAGE_BUILD:-}
if [[ -n "$tree" ]]; then
  grep -qxF "CMAKE_CXX_FLAGS:STRING=$cxxflags" "$tree/CMakeCache.txt" ||
    { echo "package.sh: $tree is not built with Debian's flags" >&2; exit 1; }
else
  tree=build-deb
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=OFF "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
fi
cmake --build "$tree" -j"$jobs"
rm -rf "$tree/packages"
(cd "$tree" && cpack >/dev/null)

# CMake 3.25's debug symbol package lists absolute build paths in its md5sums and has
# no documentation folder; rebuild it as Debian's own -dbgsym packages are made.
for ddeb in "$tree"/packages/*-dbgsym_*.ddeb; do
  root=$(mktemp -d)
  chmod 0755 "$root"
  dpkg-deb -R "$ddeb" "$root"
  find "$root/usr/lib/debug" -type f -exec chmod 0644 {} +
  (cd "$root" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k2 >DEBIAN/md5sums)
  package=$(dpkg-deb -f "$ddeb" Package)
  mkdir -p "$root/usr/share/doc"
  ln -s "${package%-dbgsym}" "$root/usr/share/doc/$package"
  dpkg-deb --root-owner-group -Zxz -b "$root" "$ddeb" >/dev/null
  rm -rf "$root"
done
ls "$tree"/packages/tolvane_*_amd64.deb
