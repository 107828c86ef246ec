#!/usr/bin/env bash
# The whole test run, every level:
#   1. unit tests (native GoogleTest through ctest), also under ASan+UBSan and ThreadSanitizer
#   1b. libFuzzer targets, each for a bounded time (scripts/fuzz.sh; VELMORA_FUZZ_SECONDS, default 30)
#   2. cross builds: i686 (the product) and x86_64 (must compile)
#   3. Win32 tests under Wine (tests/win32/run_win32_tests.py)
#   4. end-to-end tests under Xvfb + Wine (pytest, tests/e2e)
#   5. a 3-minute soak with faults injected (bench/soak.py; one pass or one fail)
# Exits non-zero on any failure. The last line is "N passed, N failed" over all levels.
#
# Environment: JOBS (parallel build jobs, default: number of cores), VELMORA_SKIP_DEPS=1 to skip
# scripts/install-deps.sh, VELMORA_E2E_ARGS (extra pytest arguments, e.g. "-k touch"),
# VELMORA_SOAK_SEED (the soak's seed, 9 unless given: the test run replays one known run, while
# scripts/soak.sh draws a new seed each time).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build
LOGS=$BUILD/logs
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$LOGS"

passed=0
failed=0
skipped=0
problems=()

note_fail() { problems+=("$1"); failed=$((failed + ${2:-1})); }

# Each level's wall time, for the table at the end: level NAME marks where the next one begins.
levels=()
level_since=$SECONDS
level_name=""
level() {
  [ -n "$level_name" ] && levels+=("$(printf '%-34s %4d:%02d' "$level_name" $(((SECONDS - level_since) / 60)) $(((SECONDS - level_since) % 60)))")
  level_name=$1
  level_since=$SECONDS
}
banner() { printf '\n==> %s\n' "$*"; }
tail_log() { echo "--- last lines of $1"; tail -n "${2:-40}" "$1"; echo "---"; }

level "dependencies"
if [ "${VELMORA_SKIP_DEPS:-0}" != 1 ]; then
  banner "dependencies"
  if ! bash scripts/install-deps.sh; then
    echo "scripts/install-deps.sh failed"
    echo "0 passed, 1 failed"
    exit 1
  fi
fi

# build NAME DIR [cmake args...] -- [targets...]: configure and build; 0 on success.
build() {
  local name=$1 dir=$2
  shift 2
  local cfg=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cfg+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  local log=$LOGS/build-$name.log
  banner "build $name ($dir)"
  if ! cmake -S "$ROOT" -B "$dir" "${cfg[@]}" >"$log" 2>&1; then
    tail_log "$log"; return 1
  fi
  local t=()
  for target in "${targets[@]}"; do t+=(--target "$target"); done
  if ! cmake --build "$dir" -j "$JOBS" "${t[@]}" >>"$log" 2>&1; then
    grep -E "error|Error" "$log" | head -n 30
    tail_log "$log" 20; return 1
  fi
  echo "built"
}

# run_ctest NAME DIR: runs ctest and adds its counts.
run_ctest() {
  local name=$1 dir=$2 log=$LOGS/ctest-$1.log
  banner "ctest $name"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300) >"$log" 2>&1
  local rc=$?
  local line
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local f total
    f=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - f))
    [ "$f" -gt 0 ] && { grep -E "^\s*[0-9]+ - " "$log" | head -n 40; note_fail "ctest $name" "$f"; }
    echo "$line"
  elif grep -q "No tests were found" "$log"; then
    echo "no tests found"
    note_fail "ctest $name found no tests"
  else
    tail_log "$log"
    note_fail "ctest $name"
  fi
  [ $rc -ne 0 ] && [ -z "$line" ] && return 1
  return 0
}

# --- 1. unit tests -------------------------------------------------------------------------------
level "unit tests (native, ASan, TSan)"
if build native "$BUILD/native"; then
  run_ctest native "$BUILD/native"
else
  note_fail "native build"
fi

if build asan "$BUILD/asan" -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -- velmora_unit; then
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    run_ctest asan "$BUILD/asan"
else
  note_fail "ASan+UBSan build"
fi

# The readers and the UI thread share state: ThreadSanitizer watches the tests that run them on
# real threads.
if build tsan "$BUILD/tsan" -DVELMORA_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -- velmora_unit; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} run_ctest tsan "$BUILD/tsan"
else
  note_fail "ThreadSanitizer build"
fi

# --- 1b. fuzzing ---------------------------------------------------------------------------------
level "fuzzing"
# Every libFuzzer target for a bounded time; any finding fails the run.
banner "fuzzing (${VELMORA_FUZZ_SECONDS:-30} s per target)"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-30}" 2>&1 | tee "$LOGS/fuzz.log"
fuzz_ok=$(grep -cE '^fuzz: [a-z_]+ ok,' "$LOGS/fuzz.log")
fuzz_bad=$(grep -cE '^fuzz: .*FAILED' "$LOGS/fuzz.log")
passed=$((passed + fuzz_ok))
if [ "$fuzz_bad" -gt 0 ] || [ "$fuzz_ok" -eq 0 ]; then
  note_fail "fuzzing" $((fuzz_bad > 0 ? fuzz_bad : 1))
fi

# --- 2. cross builds ------------------------------------------------------------------------------
level "cross builds"
WIN_OK=0
if build i686 "$BUILD/i686" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake"; then
  WIN_OK=1
else
  note_fail "i686 cross build"
fi
# The programs that ship; the test programs run as 32-bit ones only.
if build x86_64 "$BUILD/x86_64" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" -- \
    velmora RunServer StopServer OrvixSDK; then
  passed=$((passed + 1))   # the x64 build is itself a check: it must compile
else
  note_fail "x86_64 cross build"
fi

# --- 3. Win32 tests under Wine --------------------------------------------------------------------
level "Win32 tests"
if [ -f tests/win32/run_win32_tests.py ] && [ $WIN_OK = 1 ]; then
  banner "Win32 tests under Wine"
  log=$LOGS/win32.log
  if [ -f "$BUILD/i686/velmora_win32_tests.exe" ]; then
    WINEPREFIX=${VELMORA_WIN32_PREFIX:-$BUILD/wine-win32} \
      timeout 900 /usr/bin/python3 tests/win32/run_win32_tests.py "$BUILD/i686/velmora_win32_tests.exe" \
      >"$log" 2>&1
    rc=$?
    # GoogleTest's own summary: "[  PASSED  ] N tests." and "[  FAILED  ] N tests, listed below:"
    p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -n 1 | grep -oE '[0-9]+' | head -n 1)
    f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -n 1 | grep -oE '[0-9]+' | head -n 1)
    p=${p:-0}; f=${f:-0}
    passed=$((passed + p))
    if [ "$f" -gt 0 ]; then
      grep -E '^\[  FAILED  \] ' "$log" | head -n 40
      note_fail "Win32 tests" "$f"
    elif [ $rc -ne 0 ]; then
      tail_log "$log"
      note_fail "Win32 test run (exit $rc)"
    fi
    echo "Win32 tests: $p passed, $f failed"
  else
    echo "velmora_win32_tests.exe was not built"
    note_fail "Win32 test program missing"
  fi
fi

# --- 4. end-to-end tests --------------------------------------------------------------------------
level "end-to-end tests"
if [ $WIN_OK = 1 ] && [ -d "$BUILD/native" ]; then
  banner "end-to-end tests (Xvfb + Wine)"
  junit=$LOGS/e2e-junit.xml
  rm -f "$junit"
  # shellcheck disable=SC2086
  VELMORA_WIN_BUILD=$BUILD/i686 VELMORA_NATIVE_BUILD=$BUILD/native \
    timeout 2700 /usr/bin/python3 -m pytest tests/e2e -p no:cacheprovider -q -rfEs --durations=15 \
    --junitxml="$junit" ${VELMORA_E2E_ARGS:-} 2>&1 | tee "$LOGS/e2e.log"
  rc=${PIPESTATUS[0]}
  if [ -f "$junit" ]; then
    read -r t f e s < <(/usr/bin/python3 - "$junit" <<'EOF'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
n = lambda k: sum(int(s.get(k, 0)) for s in suites)
print(n("tests"), n("failures"), n("errors"), n("skipped"))
EOF
)
    passed=$((passed + t - f - e - s))
    skipped=$((skipped + s))
    [ $((f + e)) -gt 0 ] && note_fail "end-to-end tests" $((f + e))
  elif [ "$rc" -ne 5 ]; then
    note_fail "end-to-end run (exit $rc)"
  fi
fi

# --- 5. soak ---------------------------------------------------------------------------------------
level "soak"
# Never skipped: a soak that cannot run counts as a failure.
banner "soak (3 minutes, faults injected)"
if [ $WIN_OK = 1 ] && [ -x "$BUILD/native/framesim" ]; then
  # Its logs, the server's status lines and every event stay in build/soak.
  rm -rf "$BUILD/soak"
  VELMORA_WIN_BUILD=$BUILD/i686 VELMORA_NATIVE_BUILD=$BUILD/native \
    timeout 600 /usr/bin/python3 bench/soak.py --minutes 3 --workdir "$BUILD/soak" \
    --seed "${VELMORA_SOAK_SEED:-9}" 2>&1 | tee "$LOGS/soak.log"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] && tail -n 1 "$LOGS/soak.log" | grep -q "^verdict: PASS"; then
    passed=$((passed + 1))
  else
    note_fail "soak (exit $rc: $(tail -n 1 "$LOGS/soak.log"))"
  fi
else
  echo "the soak cannot run: velmora.exe or framesim was not built"
  note_fail "soak could not run"
fi

level ""
banner "time of each level"
printf '%s\n' "${levels[@]}"
printf '%-34s %4d:%02d\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))

banner "summary"
[ ${#problems[@]} -gt 0 ] && printf 'failed: %s\n' "${problems[@]}"
echo "skipped or expected to fail: $skipped"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
