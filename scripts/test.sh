#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; builds the Debian
# package and tries it on this machine (install, start, remove); then runs the engine
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer; then cross-builds
# the Windows release and runs its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
werror=OFF
[[ -n "${CI:-}" ]] && werror=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR="$werror"
cmake --build build -j"$jobs"
npm ci --prefix tests/gallery/browser --no-audit --no-fund
ctest --test-dir build --output-on-failure -j"$jobs"

bash tests/package/run.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_WERROR="$werror" -DTOLVANE_ENGINE_ONLY=ON \
  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The fuzz target under libFuzzer for a bounded time with a fixed seed.
FUZZ_SECONDS=60 bash tests/fuzz/run.sh

# The Windows release and its tests under wine. Qt for Windows is built once into
# /var/cache/tolvane-windows and kept there; a fresh machine spends about half an hour on it.
JOBS=$jobs bash scripts/windows.sh
bash scripts/wine-tests.sh
