#!/usr/bin/env bash
# The guides' pictures, taken again from the program under Wine: builds what they need, writes
# them to build/pictures and refreshes the committed copies in docs/images (scripts/pictures.py).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p build/logs

[ "${VELMORA_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

echo "Building framesim (native) and velmora.exe, OrvixSDK.dll and the fixtures (i686)..."
cmake -S "$ROOT" -B build/native >build/logs/pictures-native.log 2>&1
cmake --build build/native -j "$JOBS" --target framesim >>build/logs/pictures-native.log 2>&1 ||
  { tail -n 30 build/logs/pictures-native.log; exit 1; }
cmake -S "$ROOT" -B build/i686 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  >build/logs/pictures-i686.log 2>&1
cmake --build build/i686 -j "$JOBS" --target velmora OrvixSDK send_message window_list menu_reader \
  dialog_driver >>build/logs/pictures-i686.log 2>&1 ||
  { tail -n 30 build/logs/pictures-i686.log; exit 1; }

VELMORA_WIN_BUILD=$ROOT/build/i686 VELMORA_NATIVE_BUILD=$ROOT/build/native \
  exec /usr/bin/python3 scripts/pictures.py --update "$@"
