#!/usr/bin/env bash
# End-to-end latency and CPU benchmark: builds framesim (native) and the Windows programs (i686),
# then runs bench/latency.py with the given options (--reports N, --seconds S, ...); the run's
# text and picture go to build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."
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

bash scripts/build-programs.sh bench velmora OrvixSDK mouse_recorder window_list ref_reader wakeup_counts \
  report_stages
VELMORA_NATIVE_BUILD=${VELMORA_NATIVE_BUILD:-build/native} VELMORA_WIN_BUILD=${VELMORA_WIN_BUILD:-build/i686} \
  exec /usr/bin/python3 bench/latency.py "$@"
