#!/usr/bin/env bash
# Builds and runs every test: the host build, the style check, its sanitizer build, the
# provider's tests and the environment store's threaded ones under
# ThreadSanitizer, a short fuzzing run of the
# environment store, the armhf cross build and its sanitizer build with
# every test under qemu-arm, the controller preset's install tree (over a
# fake platform library, also with the fully static tool program), then the
# environment store on the real kernel MTD drivers of an emulated ARM board
# (tests labelled "vm" in the armhf build: the scenarios with the tool
# program as configured and fully static, concurrency, power cuts and one
# short round of the board benchmarks). Ends with the count of all tests run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
summaries=$(mktemp)
log=$summaries.ctest
trap 'rm -f "$summaries" "$log"' EXIT

# Runs ctest with the given arguments and keeps its closing count.
run_ctest() {
  ctest "$@" | tee "$log"
  grep -E 'tests passed, [0-9]+ tests failed out of' "$log" >>"$summaries"
}

run_preset() {
  echo "== $1 =="
  cmake --preset "$1"
  cmake --build --preset "$1"
  run_ctest --preset "$1" -j"$jobs"
}

run_preset default

echo "== style =="
scripts/check-style.sh build/default

run_preset sanitize
run_preset tsan

echo "== fuzz =="
FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh

run_preset armhf
run_preset armhf-sanitize

echo "== controller =="
tests/install/controller-install-test.sh

echo "== armhf-vm =="
run_ctest --preset armhf-vm

# Every run above passed (a failure stops the script), so the total of
# tests run is the number passed.
total=$(awk '{ sum += $NF } END { print sum }' "$summaries")
echo
echo "all presets: $total passed, 0 failed"
