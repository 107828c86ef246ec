#!/usr/bin/env bash
# The demo: installs what is missing, builds framesim (native) and the Windows programs (i686),
# then runs velmora.exe under Wine with a simulated frame on COM5 and tells what happens.
# Recorded mouse events end up in build/demo/events.txt; the screenshots of a 4-point screen
# calibration (one per cross) go to build/demo/calibration-point*.png. A USB frame and two monitors
# follow, each in a prefix of its own, and the demo ends with a Touch Test with two fingers held
# (build/demo/touch-test.png).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/logs

[ "${VELMORA_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh

bash scripts/build-programs.sh demo velmora OrvixSDK mouse_recorder board_app send_message window_list menu_reader \
  dialog_driver hid_plug hid_frame

exec /usr/bin/python3 scripts/demo.py "$@"
