#!/usr/bin/env bash
# End-to-end latency and CPU benchmark: builds framesim (native) and the Windows programs (i686),
# then runs bench/latency.py with the given options (--reports N, --seconds S, ...); the run's
# text and picture go to build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
NATIVE=${VELMORA_NATIVE_BUILD:-build/native}
WIN=${VELMORA_WIN_BUILD:-build/i686}
mkdir -p build/logs

# The picture of the run needs matplotlib, the list of who held the CPUs during a late report
# needs perf; the benchmark prints its figures without either.
need=()
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
command -v perf >/dev/null || need+=(linux-perf)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${need[*]}"
  { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"; } >build/logs/bench-deps.log 2>&1 ||
    echo "could not install ${need[*]} (build/logs/bench-deps.log); going on without"
fi

echo "Building framesim (native) and velmora.exe, OrvixSDK.dll and the fixtures (i686)..."
cmake -S "$ROOT" -B "$NATIVE" >build/logs/bench-native.log 2>&1
cmake --build "$NATIVE" -j "$JOBS" --target framesim >>build/logs/bench-native.log 2>&1 ||
  { tail -n 30 build/logs/bench-native.log; exit 1; }
cmake -S "$ROOT" -B "$WIN" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  >build/logs/bench-i686.log 2>&1
cmake --build "$WIN" -j "$JOBS" --target velmora OrvixSDK mouse_recorder window_list ref_reader wakeup_counts \
  report_stages \
  >>build/logs/bench-i686.log 2>&1 ||
  { tail -n 30 build/logs/bench-i686.log; exit 1; }

VELMORA_NATIVE_BUILD=$NATIVE VELMORA_WIN_BUILD=$WIN exec /usr/bin/python3 bench/latency.py "$@"
