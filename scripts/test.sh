#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, each build from its
# preset in CMakePresets.json:
#   release  the programs and all their tests, built with Debian's compiler flags so that
#            the Debian package is made from this very tree; the package is then checked
#            and tried on this machine (install, start, remove);
#   asan     the engine, run, gallery and file-fault tests under AddressSanitizer and
#            UndefinedBehaviorSanitizer;
#   tsan     the run, gallery and trash tests, whose workers share a queue, a memory
#            budget and the trash, under ThreadSanitizer (the kill-at-every-step test kills
#            single-threaded child processes a hundred times: release only);
#   fuzz     the fuzz target under libFuzzer for a minute;
#   windows  the Windows release, cross-built, and its tests under wine.
# Each step says when it starts, so the log shows what the time went to.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
werror=OFF
[[ -n "${CI:-}" ]] && werror=ON
start=$(date +%s)
step() { printf 'test.sh: %s (at %d s)\n' "$*" "$(($(date +%s) - start))" >&2; }

# On a fresh machine the libraries and Qt for Windows take half an hour. They are built in
# the background from the start, at the lowest priority, so
# they take only what the Linux steps leave idle; the Windows step waits for them. Their
# tools are installed first, since installing packages cannot run beside the package test.
step "windows: the tools; the libraries and Qt in the background"
bash scripts/windows.sh tools
windows_log=$(mktemp)
nice -n 19 setsid bash scripts/windows.sh cache >"$windows_log" 2>&1 &
windows_pid=$!
trap 'kill -- -"$windows_pid" 2>/dev/null || true; rm -f "$windows_log"' EXIT

step "release: build and test"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset release -DTOLVANE_WERROR="$werror" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build --preset release -j"$jobs"
npm ci --prefix tests/gallery/browser --no-audit --no-fund
ctest --preset release -j"$jobs"

step "the package, from the release tree"
TOLVANE_PACKAGE_BUILD=build bash tests/package/run.sh

step "asan: build and test"
cmake --preset asan -DTOLVANE_WERROR="$werror"
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

step "tsan: build and test"
cmake --preset tsan -DTOLVANE_WERROR="$werror"
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"

# The fuzz target under libFuzzer for a bounded time with a fixed seed.
step "fuzz"
FUZZ_SECONDS=60 bash tests/fuzz/run.sh

# The Windows release and its tests under wine. Qt for Windows is built once into
# /var/cache/tolvane-windows and kept there (see the first step).
step "windows: the release"
windows_status=0
wait "$windows_pid" || windows_status=$?
cat "$windows_log" >&2
((windows_status == 0)) || exit "$windows_status"
JOBS=$jobs bash scripts/windows.sh
step "windows: the tests under wine"
bash scripts/wine-tests.sh
step "done"
