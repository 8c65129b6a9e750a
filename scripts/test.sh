#!/usr/bin/env bash
# Builds and runs every test: the host build and its sanitizer build, a
# short fuzzing run of the environment store, the armhf cross build and its
# sanitizer build with every test under qemu-arm, then the environment store
# on the real kernel MTD drivers of an emulated ARM board (tests labelled
# "vm" in the armhf build).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
run_preset() {
  echo "== $1 =="
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1" -j"$jobs"
}

run_preset default
run_preset sanitize

echo "== fuzz =="
FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh

run_preset armhf
run_preset armhf-sanitize

echo "== armhf-vm =="
ctest --preset armhf-vm
