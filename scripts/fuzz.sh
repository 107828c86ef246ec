#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time, starting from the seed corpora in tests/fuzz/corpus/.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     default: 30 seconds each, every target
#
# Prints one line per target: "fuzz: NAME ok|FAILED, RUNS runs, EXECS exec/s". Exits non-zero on
# any finding; the input that caused it is kept under build/fuzz/findings/ and replays with
#   build/fuzz/NAME build/fuzz/findings/NAME-crash-...
# The working corpora (the seeds plus what the fuzzer found) stay under build/fuzz/corpus/.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/fuzz
SECONDS_EACH=${1:-30}
shift || true
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$BUILD/findings" "$BUILD/logs"

if ! CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DVELMORA_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD/logs/configure.log" 2>&1 ||
   ! cmake --build "$BUILD" -j "$JOBS" --target fuzz_all >"$BUILD/logs/build.log" 2>&1; then
  tail -n 30 "$BUILD/logs/configure.log" "$BUILD/logs/build.log"
  echo "fuzz: build FAILED"
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# run_one TARGET: fuzzes one target; prints its line; exit 1 on a finding.
run_one() {
  local t=$1
  local work=$BUILD/corpus/$t
  mkdir -p "$work"
  local seeds=tests/fuzz/corpus/$t
  local log=$BUILD/logs/$t.log
  local args=(-max_total_time="$SECONDS_EACH" -rss_limit_mb=2560 -timeout=30 -print_final_stats=1
              -artifact_prefix="$BUILD/findings/$t-" "$work")
  [ -d "$seeds" ] && args+=("$seeds")
  "$BUILD/$t" "${args[@]}" >"$log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
  runs=${runs:-0}
  local execs=$((runs / (SECONDS_EACH > 0 ? SECONDS_EACH : 1)))
  if [ $rc -eq 0 ]; then
    echo "fuzz: $t ok, $runs runs, $execs exec/s"
    return 0
  fi
  {
    echo "fuzz: $t FAILED, $runs runs, $execs exec/s (exit $rc)"
    grep -E 'ERROR|SUMMARY|runtime error|#[0-9]+ 0x' "$log" | head -n 25
    ls "$BUILD/findings/$t-"* 2>/dev/null | head -n 3
  }
  return 1
}

# One target per core at a time: each gets its whole time, and the run takes a share of it.
failed=0
running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$JOBS" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  run_one "$t" > "$BUILD/logs/$t.line" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
for t in "${targets[@]}"; do cat "$BUILD/logs/$t.line"; done
[ $failed -eq 0 ]
