#!/usr/bin/env bash
# Builds the fuzz target with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) and runs it from freshly generated seeds plus the kept findings, for
# FUZZ_SECONDS (60 by default) with a fixed seed. A crash, leak, sanitizer report or
# hang fails the script; its input is left in $build/fuzz-findings/ to be kept in
# tests/fuzz/regressions/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}

# CMakePresets.json "fuzz": clang with libFuzzer, AddressSanitizer and UBSan.
cmake --preset fuzz -B "$build"
cmake --build "$build" -j"$(nproc)" --target fuzz_render

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$build"/tests/fuzz/seeds/* tests/fuzz/regressions/* "$corpus"/ 2>/dev/null || true
mkdir -p "$build/fuzz-findings"
# 2 GiB is libjpeg's cap in the engine; the target keeps each input far below it.
ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_render" \
  -seed=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
  -dict=tests/fuzz/jpeg.dict -artifact_prefix="$build/fuzz-findings/" -print_final_stats=1 \
  "$corpus" 2>&1 | sed -E '/^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)/d'
