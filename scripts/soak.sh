#!/usr/bin/env bash
# Soak and fault-injection run: velmora.exe under Wine for N minutes (default 3) with a seeded
# workload and a fault about every 20 s. Builds framesim (native) and the Windows programs (i686),
# then runs bench/soak.py. The last line is the verdict; the exit status is 0 only when it passed.
#   scripts/soak.sh [--minutes N] [--seed S] [--workdir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
NATIVE=${VELMORA_NATIVE_BUILD:-build/native}
WIN=${VELMORA_WIN_BUILD:-build/i686}
mkdir -p build/logs

echo "Building framesim (native) and velmora.exe, OrvixSDK.dll and the fixtures (i686)..."
cmake -S "$ROOT" -B "$NATIVE" >build/logs/soak-native.log 2>&1
cmake --build "$NATIVE" -j "$JOBS" --target framesim >>build/logs/soak-native.log 2>&1 ||
  { tail -n 30 build/logs/soak-native.log; echo "verdict: FAIL (build)"; exit 2; }
cmake -S "$ROOT" -B "$WIN" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  >build/logs/soak-i686.log 2>&1
cmake --build "$WIN" -j "$JOBS" --target velmora OrvixSDK mouse_recorder board_app proc_counts \
  send_message dialog_driver window_list hid_plug >>build/logs/soak-i686.log 2>&1 ||
  { tail -n 30 build/logs/soak-i686.log; echo "verdict: FAIL (build)"; exit 2; }

VELMORA_NATIVE_BUILD=$NATIVE VELMORA_WIN_BUILD=$WIN exec /usr/bin/python3 bench/soak.py "$@"
