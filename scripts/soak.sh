#!/usr/bin/env bash
# Soak and fault-injection run: velmora.exe under Wine for N minutes (default 3) with a seeded
# workload and a fault about every 20 s. Builds framesim (native) and the Windows programs (i686),
# then runs bench/soak.py. The last line is the verdict; the exit status is 0 only when it passed.
#   scripts/soak.sh [--minutes N] [--seed S] [--workdir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-programs.sh soak velmora OrvixSDK mouse_recorder board_app proc_counts \
  send_message dialog_driver window_list hid_plug || { echo "verdict: FAIL (build)"; exit 2; }
VELMORA_NATIVE_BUILD=${VELMORA_NATIVE_BUILD:-build/native} VELMORA_WIN_BUILD=${VELMORA_WIN_BUILD:-build/i686} \
  exec /usr/bin/python3 bench/soak.py "$@"
