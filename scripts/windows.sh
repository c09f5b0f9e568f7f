#!/usr/bin/env bash
# Builds the Windows release from Debian's cross tools and Debian's own sources:
# the MinGW toolchain, libjpeg-turbo, libexif, Little CMS, expat, Exiv2 and Qt are
# built here, nothing prebuilt is downloaded. Qt and the libraries land in a cache
# keyed by their build recipe, so they are rebuilt only when the recipe changes.
#
#   bash scripts/windows.sh [STEP...]
#
# Steps (default: all of them, in this order):
#   tools    install the cross compiler, wine and friends (as root)
#   sources  fetch and unpack the Debian source packages
#   deps     build libjpeg-turbo (with SIMD), libexif and Little CMS
#   meta     build expat and Exiv2 (the gallery's captions and dates)
#   qt       build Qt (Core, Gui, Widgets, Test, the Windows platform plugin)
#   cache    sources, deps, then meta and qt side by side (not in the default list)
#   tolvane  build Tolvane and its tests into build-windows/
#   zip      write dist/tolvane-windows-x64.zip
#   env      print the prefixes as shell assignments (for scripts/wine-tests.sh)
#
# Environment: TOLVANE_WINDOWS_CACHE (default /var/cache/tolvane-windows),
# JOBS (default 2), TOLVANE_WINDOWS_BUILD (default build-windows).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TOLVANE_WINDOWS_CACHE:-/var/cache/tolvane-windows}
jobs=${JOBS:-2}
build=${TOLVANE_WINDOWS_BUILD:-$root/build-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
# Building Qt takes long; it must not slow down whoever else uses the machine.
nice=(nice -n 19)

say() { printf 'windows.sh: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

tools_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 wine nasm zip dpkg-dev cmake ninja-build ccache
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
  googletest libjpeg62-turbo-dev fonts-ipafont-gothic xvfb xauth x11-utils
  autoconf automake libtool autopoint gettext unzip
)

step_tools() {
  bash "$root/scripts/deps.sh" "${tools_packages[@]}"
}

# --- sources ---------------------------------------------------------------
src=$cache/src
apt_dir=$src/apt
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)

debian_mirror() {
  local uri
  uri=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | head -n1 || true)
  [[ -n "$uri" ]] || uri=$(grep -h -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

# The host's Qt tools must be the same version as the Qt built for Windows.
host_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# Unpacks a Debian source package (with its patches) into $src/NAME once.
fetch_source() {
  local name=$1 version=${2:-} dir=$src/$1
  [[ -f "$dir/.unpacked" ]] && return 0
  (
    cd "$apt_dir/pool"
    apt-get "${apt_opts[@]}" source --download-only "$name${version:+=$version}"
    local dsc
    dsc=$(ls -t "${name}"_*.dsc | head -n1)
    rm -rf "$dir"
    dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
  )
  touch "$dir/.unpacked"
}

step_sources() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none" "$apt_dir/pool"
  echo "deb-src $(debian_mirror) bookworm main" >"$apt_dir/sources.list"
  if [[ ! -f "$apt_dir/.updated" ]]; then
    apt-get "${apt_opts[@]}" update -q >/dev/null
    touch "$apt_dir/.updated"
  fi
  fetch_source libjpeg-turbo "$(host_version libjpeg62-turbo-dev)"
  fetch_source libexif
  fetch_source lcms2
  fetch_source expat
  fetch_source exiv2
  fetch_source qt6-base "$(host_version qt6-base-dev)"
}

# --- cache keys --------------------------------------------------------------
# A prefix is keyed by everything that changes its contents: the recipe, the
# source version, the toolchain file and the compiler.
recipe_key() {
  {
    printf '%s\n' "$@"
    cat "$toolchain"
    "$triple-g++-posix" --version | head -n1
  } | sha256sum | cut -c1-16
}

# --- libjpeg-turbo, libexif, Little CMS ----------------------------------------
# Static, so that the zip carries no DLLs of theirs.
jpeg_flags=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DWITH_TURBOJPEG=OFF)
exif_flags=(--disable-nls --disable-docs)
lcms_flags=(--without-jpeg --without-tiff)
deps_recipe=("${jpeg_flags[@]}" "${exif_flags[@]}" "${lcms_flags[@]}" static)
source_versions() {
  local p
  for p in libjpeg-turbo libexif lcms2; do ls "$src"/"$p"_*.dsc 2>/dev/null || true; done
}
deps_prefix() { echo "$cache/deps-$(recipe_key "${deps_recipe[@]}" "$(source_versions)")"; }

autotools_build() {
  local name=$1 prefix=$2; shift 2
  local dir=$cache/deps-build/$name
  rm -rf "$dir" && cp -a "$src/$name" "$dir"
  (
    cd "$dir"
    [[ -x configure ]] || autoreconf -fi
    ./configure --prefix="$prefix" --host="$triple" --disable-shared --enable-static \
      CC="$triple-gcc-posix" "$@"
    make -j"$jobs"
    make install
  )
}

step_deps() {
  local prefix log start
  [[ -f "$src/lcms2/.unpacked" ]] || step_sources
  prefix=$(deps_prefix)
  if [[ -f "$prefix/.complete" ]]; then
    say "libraries are ready in $prefix"
    return 0
  fi
  log=$prefix.log
  rm -rf "$prefix" "$cache/deps-build"
  mkdir -p "$cache/deps-build"
  say "building libjpeg-turbo, libexif and Little CMS into $prefix (log: $log)"
  start=$(date +%s)
  (
    set -e
    renice -n 19 -p "$BASHPID" >/dev/null
    cmake -S "$src/libjpeg-turbo" -B "$cache/deps-build/libjpeg-turbo" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${jpeg_flags[@]}"
    cmake --build "$cache/deps-build/libjpeg-turbo" -j"$jobs"
    cmake --install "$cache/deps-build/libjpeg-turbo"
    grep -q '^#define WITH_SIMD' "$cache/deps-build/libjpeg-turbo/jconfig.h" || { echo "SIMD is off"; exit 1; }
    autotools_build libexif "$prefix" "${exif_flags[@]}"
    autotools_build lcms2 "$prefix" "${lcms_flags[@]}"
  ) >"$log" 2>&1 || die "building the libraries failed; see $log"
  rm -rf "$cache/deps-build"
  echo "$(( $(date +%s) - start ))" >"$prefix/.seconds"
  touch "$prefix/.complete"
  say "libraries built in $(cat "$prefix/.seconds") s"
}

# --- expat and Exiv2 ---------------------------------------------------------------
# A prefix and key of their own: Qt's key holds the prefix of the libraries above,
# and nothing of Qt needs these, so adding or changing them never rebuilds Qt.
# Static as the others; Exiv2 without the parts that would need zlib, curl, libssh,
# gettext or iconv (PNG, web, video and BMFF files, translations): only the JPEG
# segments' Exif, IPTC and XMP are read.
expat_flags=(
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
  # Exiv2's XMP parser refuses any DOCTYPE, so DTDs are never needed; and Debian's
  # security patches test XML_DTD by value, which only its autotools build defines.
  -DEXPAT_DTD=OFF
)
exiv2_flags=(
  -DBUILD_SHARED_LIBS=OFF -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=OFF -DEXIV2_ENABLE_NLS=OFF
  -DEXIV2_ENABLE_WEBREADY=OFF -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_SSH=OFF -DEXIV2_ENABLE_VIDEO=OFF
  -DEXIV2_ENABLE_BMFF=OFF -DEXIV2_BUILD_SAMPLES=OFF -DEXIV2_BUILD_EXIV2_COMMAND=OFF
  -DEXIV2_BUILD_UNIT_TESTS=OFF -DEXIV2_BUILD_DOC=OFF -DEXIV2_ENABLE_PRINTUCS2=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_Iconv=ON
  # The static expat exports nothing: its header must not ask for DLL imports.
  "-DCMAKE_C_FLAGS=-DXML_STATIC" "-DCMAKE_CXX_FLAGS=-DXML_STATIC"
)
meta_recipe=("${expat_flags[@]}" "${exiv2_flags[@]}" static)
meta_prefix() {
  echo "$cache/meta-$(recipe_key "${meta_recipe[@]}" "$(cd "$apt_dir/pool" 2>/dev/null && ls expat_*.dsc exiv2_*.dsc 2>/dev/null)")"
}

step_meta() {
  local prefix log start
  [[ -f "$src/exiv2/.unpacked" && -f "$src/expat/.unpacked" ]] || step_sources
  prefix=$(meta_prefix)
  if [[ -f "$prefix/.complete" ]]; then
    say "expat and Exiv2 are ready in $prefix"
    return 0
  fi
  log=$prefix.log
  rm -rf "$prefix" "$cache/meta-build"
  mkdir -p "$cache/meta-build"
  say "building expat and Exiv2 into $prefix (log: $log)"
  start=$(date +%s)
  # Chained: errexit does not hold inside a subshell whose status is tested.
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    local cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix")
    cmake -S "$src/expat/expat" -B "$cache/meta-build/expat" "${cross[@]}" "${expat_flags[@]}" &&
      cmake --build "$cache/meta-build/expat" -j"$jobs" &&
      cmake --install "$cache/meta-build/expat" &&
      cmake -S "$src/exiv2" -B "$cache/meta-build/exiv2" "${cross[@]}" "${exiv2_flags[@]}" &&
      cmake --build "$cache/meta-build/exiv2" -j"$jobs" &&
      cmake --install "$cache/meta-build/exiv2"
  ) >"$log" 2>&1 || die "building expat and Exiv2 failed; see $log"
  rm -rf "$cache/meta-build"
  echo "$(( $(date +%s) - start ))" >"$prefix/.seconds"
  touch "$prefix/.complete"
  say "expat and Exiv2 built in $(cat "$prefix/.seconds") s"
}

# --- Qt ----------------------------------------------------------------------
qt_configure=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # -O2 throughout, where Qt would build Core and Gui with -O3: they compile a fifth faster
  # and come out smaller, and the image work that matters is Tolvane's own code.
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_direct2d=OFF
  # Gui builds its DirectWrite 3 font database only with Direct2D, but the platform
  # plugin links to it whenever DirectWrite 3 is on: qwindows.dll fails to link.
  -DFEATURE_directwrite3=OFF
  # The window's built-in pictures and its tests read JPEG through QImage; the tarball
  # has no bundled libjpeg, so Qt uses the static one built above.
  -DFEATURE_jpeg=ON -DFEATURE_system_jpeg=ON
  # The +dfsg tarball drops the wintab headers; without OpenGL there is no GL to load.
  -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF
  # Nothing of Tolvane, its tests or its dialogs uses these (the Vista style needs
  # QInputDialog), and a fresh machine waits for every part of this build.
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF
  -DFEATURE_datetimeedit=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_dial=OFF
  -DFEATURE_lcdnumber=OFF -DFEATURE_fontcombobox=OFF -DFEATURE_fontdialog=OFF
  -DFEATURE_colordialog=OFF -DFEATURE_wizard=OFF
  -DFEATURE_errormessage=OFF -DFEATURE_commandlinkbutton=OFF -DFEATURE_splashscreen=OFF
  -DFEATURE_toolbox=OFF -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF
  -DFEATURE_syntaxhighlighter=OFF -DFEATURE_undoview=OFF -DFEATURE_undogroup=OFF
  -DFEATURE_undostack=OFF -DFEATURE_undocommand=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_pdf=OFF
  -DFEATURE_movie=OFF -DFEATURE_systemtrayicon=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF -DFEATURE_sharedmemory=OFF
  -DFEATURE_systemsemaphore=OFF -DFEATURE_jalalicalendar=OFF -DFEATURE_islamiccivilcalendar=OFF
)
qt_version() { host_version qt6-base-dev; }
qt_prefix() { echo "$cache/qt-$(recipe_key "${qt_configure[@]}" "$(qt_version)" "$(deps_prefix)")"; }

step_qt() {
  local prefix qtbuild log start
  prefix=$(qt_prefix)
  if [[ -f "$prefix/.complete" ]]; then
    say "Qt is ready in $prefix"
    return 0
  fi
  # One Qt build at a time: a second one would delete the first one's tree. It waits,
  # then finds Qt built.
  exec 9>"$cache/qt.lock"
  flock 9
  if [[ -f "$prefix/.complete" ]]; then
    say "Qt is ready in $prefix"
    return 0
  fi
  [[ -f "$src/qt6-base/.unpacked" ]] || step_sources
  [[ -f "$(deps_prefix)/.complete" ]] || step_deps
  # No ccache: Qt is kept whole in its prefix, a change of recipe changes the configuration
  # headers every file includes, and a miss costs a second preprocessing of each file.
  qtbuild=$cache/qt-build log=$prefix.log
  rm -rf "$prefix" "$qtbuild"
  say "building Qt into $prefix (log: $log)"
  start=$(date +%s)
  # Chained: a failed build must not be installed as if whole.
  {
    "${nice[@]}" cmake -S "$src/qt6-base" -B "$qtbuild" "${qt_configure[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$(deps_prefix)" &&
      "${nice[@]}" cmake --build "$qtbuild" -j"$jobs" &&
      "${nice[@]}" cmake --install "$qtbuild"
  } >"$log" 2>&1 || die "building Qt failed; see $log"
  rm -rf "$qtbuild"
  echo "$(( $(date +%s) - start ))" >"$prefix/.seconds"
  touch "$prefix/.complete"
  say "Qt built in $(cat "$prefix/.seconds") s"
}

# --- Tolvane -----------------------------------------------------------------
ready_prefixes() {
  qt=$(qt_prefix) deps=$(deps_prefix) meta=$(meta_prefix)
  [[ -f "$qt/.complete" ]] || die "Qt is not built yet (bash scripts/windows.sh qt)"
  [[ -f "$deps/.complete" ]] || die "the libraries are not built yet (bash scripts/windows.sh deps)"
  [[ -f "$meta/.complete" ]] || die "expat and Exiv2 are not built yet (bash scripts/windows.sh meta)"
}

# Where the MinGW runtime DLLs are: every program and Qt DLL needs them.
mingw_runtime_dirs() {
  dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)"
  echo "/usr/$triple/lib"
}
qt_translation=/usr/share/qt6/translations/qtbase_ja.qm

step_tolvane() {
  ready_prefixes
  # CMakePresets.json "windows"; the prefixes are this machine's, so they are given here.
  (cd "$root" && cmake --preset windows -B "$build" -DCMAKE_PREFIX_PATH="$qt;$deps;$meta") >/dev/null
  cmake --build "$build" -j"$jobs"
  # Qt's Japanese texts beside the programs, as in the zip.
  install -D -m 644 "$qt_translation" "$build/translations/qtbase_ja.qm"
}

# --- the zip -----------------------------------------------------------------
zip_name=tolvane-windows-x64
windows_builtin_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

dll_imports() { "$triple-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

# Every DLL a file of the zip imports is in the zip or part of Windows (wine's builtin
# DLLs stand for those): a missing one would only show on the user's machine.
check_dll_closure() {
  local stage=$1 file dll missing=0
  while IFS= read -r -d '' file; do
    while IFS= read -r dll; do
      # API set names (api-ms-win-*) are no files: Windows 8 and later map them onto its
      # own DLLs, and Qt 6 needs Windows 10.
      [[ "${dll,,}" == api-ms-win-* ]] && continue
      if [[ -z "$(find "$stage" "$windows_builtin_dlls" -iname "$dll" -print -quit)" ]]; then
        say "${file#"$stage"/} needs $dll, which is neither in the zip nor in Windows"
        missing=1
      fi
    done < <(dll_imports "$file")
  done < <(find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  ((missing == 0)) || die "the zip lacks DLLs"
}

step_zip() {
  ready_prefixes
  local version stage out dir
  version=$(sed -n 's/^project(Tolvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  stage=$build/zip/$zip_name
  out=$root/dist/$zip_name.zip
  rm -rf "$build/zip" && mkdir -p "$stage"/{platforms,styles,imageformats,translations,licenses}
  # Qt puts every program of a Windows build into the top of the build tree, beside each other.
  cp "$build/tolvane.exe" "$build/tolvane-resize.exe" "$build/tolvane-gallery.exe" "$stage/"
  cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$stage/"
  cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  cp "$qt/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"
  cp "$qt_translation" "$stage/translations/"
  for dir in $(mingw_runtime_dirs); do
    cp "$dir"/libstdc++-6.dll "$dir"/libgcc_s_seh-1.dll "$stage/" 2>/dev/null || true
    cp "$dir"/libwinpthread-1.dll "$stage/" 2>/dev/null || true
  done
  "$triple-strip" --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
  check_dll_closure "$stage"

  # Notepad on a Japanese Windows takes a file without a byte order mark for Shift_JIS.
  { printf '\xef\xbb\xbf'; sed "s/@VERSION@/$version/" "$root/packaging/windows/README.txt"; } |
    sed 's/$/\r/' >"$stage/README.txt"
  local -A licences=(
    [Tolvane.txt]=$root/packaging/copyright
    [Qt-LGPL-3.0.txt]=$src/qt6-base/LICENSES/LGPL-3.0-only.txt
    [libjpeg-turbo.txt]=$src/libjpeg-turbo/LICENSE.md
    [libexif-LGPL-2.1.txt]=$src/libexif/COPYING
    [LittleCMS.txt]=$src/lcms2/COPYING
    [expat.txt]=$src/expat/expat/COPYING
    [Exiv2-GPL-2.0.txt]=$src/exiv2/COPYING
    [MinGW-w64-runtime.txt]=/usr/share/doc/mingw-w64-common/copyright
    [GCC-runtime-exception.txt]=/usr/share/doc/gcc-mingw-w64-base/copyright
  )
  local name
  for name in "${!licences[@]}"; do
    sed 's/$/\r/' "${licences[$name]}" >"$stage/licenses/$name"
  done

  # The same build gives the same zip: fixed times and order, no extra attributes.
  find "$build/zip" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}" {} +
  mkdir -p "$root/dist" && rm -f "$out"
  (cd "$build/zip" && find "$zip_name" | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$out" -@)
  say "wrote ${out#"$root"/} ($(du -k "$out" | cut -f1) KiB)"
}

# What a fresh machine builds before Tolvane: Qt as soon as the libraries it needs are
# there, beside expat and Exiv2, which only Tolvane needs, so that one's single-threaded
# stretches (configuring, linking, installing) leave the cores to the other.
step_cache() {
  step_sources
  step_deps
  local meta_pid qt_status=0 meta_status=0
  (step_meta) &
  meta_pid=$!
  (step_qt) || qt_status=$?
  wait "$meta_pid" || meta_status=$?
  ((qt_status == 0 && meta_status == 0)) || die "the cache is not complete"
}

step_env() {
  printf 'TOLVANE_WINDOWS_QT=%q\nTOLVANE_WINDOWS_DEPS=%q\nTOLVANE_WINDOWS_META=%q\nTOLVANE_WINDOWS_BUILD=%q\n' \
    "$(qt_prefix)" "$(deps_prefix)" "$(meta_prefix)" "$build"
  printf 'TOLVANE_WINDOWS_RUNTIME=%q\n' "$(mingw_runtime_dirs | paste -sd:)"
}

(($#)) || set -- tools sources deps meta qt tolvane zip
for step in "$@"; do
  case "$step" in
    tools | sources | deps | meta | qt | cache | tolvane | zip | env) "step_$step" ;;
    *) die "unknown step: $step (steps: tools sources deps meta qt cache tolvane zip env)" ;;
  esac
done
