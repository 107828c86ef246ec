#!/usr/bin/env bash
# The guides' pictures, taken again from the program under Wine: builds what they need, writes
# them to build/pictures and refreshes the committed copies in docs/images (scripts/pictures.py).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
mkdir -p build/logs

[ "${VELMORA_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

bash scripts/build-programs.sh pictures velmora OrvixSDK send_message window_list menu_reader dialog_driver

VELMORA_WIN_BUILD=$ROOT/build/i686 VELMORA_NATIVE_BUILD=$ROOT/build/native \
  exec /usr/bin/python3 scripts/pictures.py --update "$@"
