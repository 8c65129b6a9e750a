#!/usr/bin/env bash
# Builds and runs every test, in stages: the host build, the style check,
# the documents' examples (scripts/check-examples.sh), the host sanitizer
# build, the provider's tests and the environment store's threaded ones
# under ThreadSanitizer, a short fuzzing run of the environment store, the
# armhf cross build and its sanitizer build with every test under qemu-arm,
# the controller preset's install tree (over a fake platform library, also
# with the fully static tool program), then the environment store on the
# real kernel MTD drivers of an emulated ARM board (tests labelled "vm" in
# the armhf build: the scenarios with the tool program as configured and
# fully static, concurrency, power cuts and one short round of the board
# benchmarks).
#
# Each stage starts with a line "== stage K/N: NAME (typically about M min
# on 2 cores) ==" and ends with its time; a stage that has printed nothing
# for 25 s gets a line saying what runs and for how long (on the board,
# what the test is doing, e.g. "power cuts: 9/16 cuts"). A failure stops the
# run at once with a non-zero exit status. At the end a table gives each
# stage's time and tests, then the count of all tests run. ctest runs with
# as many jobs as there are processors (nproc, which follows taskset).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
work=$(mktemp -d)
stage_log=$work/stage.log
export TEST_PROGRESS=$work/progress

# NAME|SECONDS: the stages in order, with their typical time on 2 cores
# (one run from a fresh clone under taskset -c 0,1 on a 2.6 GHz EPYC,
# 22 minutes in all).
stages=(
  "default|98"
  "style|45"
  "examples|11"
  "sanitize|104"
  "tsan|28"
  "fuzz|53"
  "armhf|142"
  "armhf-sanitize|436"
  "controller|18"
  "armhf-vm|399"
)

duration() { # duration SECONDS: "3 min 05 s", or "42 s"
  if [ "$1" -ge 60 ]; then printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); else printf '%d s' "$1"; fi
}

run_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1" "${@:2}"
}

run_stage() {
  case $1 in
    default | sanitize | tsan | armhf | armhf-sanitize) run_preset "$1" -j"$jobs" ;;
    style) scripts/check-style.sh build/default ;;
    examples) scripts/check-examples.sh ;;
    fuzz) FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh ;;
    controller) tests/install/controller-install-test.sh ;;
    # One board at a time: the tests time what they do.
    armhf-vm) ctest --preset armhf-vm ;;
  esac
}

# What the stage is running, for the heartbeat: the board test's own report
# (report_progress in tests/target/payload.sh), else how far ctest has got.
what_runs() {
  local started text done_line
  if [ -s "$TEST_PROGRESS" ]; then
    IFS='|' read -r started text < <(tail -n1 "$TEST_PROGRESS")
    echo "$text, $(duration $(($(date +%s) - started)))"
  elif done_line=$(grep -E '^ *[0-9]+/[0-9]+ Test +#' "$stage_log" | tail -n1); then
    read -r done_line _ <<<"$done_line"
    echo "ctest: ${done_line%/*} of ${done_line#*/} tests done"
  else
    echo "still running"
  fi
}

# heartbeat LABEL: while the stage runs, a line whenever it has printed
# nothing for 25 s (looked at every 5 s, so the gaps stay under 30 s).
heartbeat() {
  local started=$SECONDS quiet_since=$SECONDS size last_size=-1
  while sleep 5; do
    size=$(stat -c %s "$stage_log")
    if [ "$size" != "$last_size" ]; then
      last_size=$size quiet_since=$SECONDS
    elif [ $((SECONDS - quiet_since)) -ge 25 ]; then
      echo "   ... $1, $(duration $((SECONDS - started))): $(what_runs)"
      quiet_since=$SECONDS
    fi
  done
}

summary=()
current=""
heartbeat_pid=""
run_started=$SECONDS
# add_to_summary STAGE TIME TESTS
add_to_summary() {
  local row
  row=$(printf '%-28s %-14s %s' "$@")
  summary+=("${row%"${row##*[! ]}"}")
}
print_summary() {
  echo
  printf '%-28s %-14s %s\n' stage time tests
  printf '%s\n' "${summary[@]}"
  printf '%-28s %s\n' total "$(duration $((SECONDS - run_started)))"
}
# On a failure: the stage that failed, and the table up to it.
finish() {
  local status=$?
  [ -z "$heartbeat_pid" ] || kill "$heartbeat_pid" 2>/dev/null || true
  if [ -n "$current" ]; then
    echo "== $current FAILED after $(duration $((SECONDS - stage_started))) =="
    add_to_summary "$current" "$(duration $((SECONDS - stage_started)))" FAILED
    print_summary
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

total=0
for number in "${!stages[@]}"; do
  IFS='|' read -r name typical <<<"${stages[number]}"
  current="stage $((number + 1))/${#stages[@]}: $name"
  echo "== $current (typically about $(awk -v s="$typical" 'BEGIN { printf "%.1f", s / 60 }') min on 2 cores) =="
  stage_started=$SECONDS
  : >"$stage_log"
  : >"$TEST_PROGRESS"
  heartbeat "$current" &
  heartbeat_pid=$!
  run_stage "$name" 2>&1 | tee "$stage_log"
  kill "$heartbeat_pid"
  wait "$heartbeat_pid" 2>/dev/null || true
  heartbeat_pid=""
  elapsed=$(duration $((SECONDS - stage_started)))
  echo "== $current done in $elapsed =="
  # ctest's closing line: "100% tests passed, 0 tests failed out of 425".
  tests=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$stage_log" | tail -n1)
  total=$((total + ${tests:-0}))
  add_to_summary "$current" "$elapsed" "${tests:+$tests passed}"
  current=""
done

print_summary
# Every run above passed (a failure stops the script), so the total of
# tests run is the number passed.
echo
echo "all presets: $total passed, 0 failed"
