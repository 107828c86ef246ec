#!/usr/bin/env bash
# End-to-end latency and CPU benchmark: builds framesim (native) and the Windows programs (i686),
# then runs bench/latency.py with the given options (--reports N, --seconds S, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-programs.sh bench velmora OrvixSDK mouse_recorder window_list ref_reader wakeup_counts
VELMORA_NATIVE_BUILD=${VELMORA_NATIVE_BUILD:-build/native} VELMORA_WIN_BUILD=${VELMORA_WIN_BUILD:-build/i686} \
  exec /usr/bin/python3 bench/latency.py "$@"
