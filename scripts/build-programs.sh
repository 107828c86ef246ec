#!/usr/bin/env bash
# Builds framesim (native) and the given i686 targets for a run under Wine, logging to
# build/logs/NAME-native.log and NAME-i686.log; shows the log's end and fails on an error.
#   scripts/build-programs.sh NAME TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
NAME=$1
shift
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
NATIVE=${VELMORA_NATIVE_BUILD:-build/native}
WIN=${VELMORA_WIN_BUILD:-build/i686}
mkdir -p build/logs

echo "Building framesim (native) and $* (i686)..."
cmake -S "$ROOT" -B "$NATIVE" >"build/logs/$NAME-native.log" 2>&1
cmake --build "$NATIVE" -j "$JOBS" --target framesim >>"build/logs/$NAME-native.log" 2>&1 ||
  { tail -n 30 "build/logs/$NAME-native.log"; exit 1; }
cmake -S "$ROOT" -B "$WIN" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  >"build/logs/$NAME-i686.log" 2>&1
cmake --build "$WIN" -j "$JOBS" $(printf -- '--target %s ' "$@") >>"build/logs/$NAME-i686.log" 2>&1 ||
  { tail -n 30 "build/logs/$NAME-i686.log"; exit 1; }
