#!/usr/bin/env bash
# Builds and runs every test: the host build and its sanitizer build, the
# armhf cross build and its sanitizer build with every test under qemu-arm,
# then the environment store on the real kernel MTD drivers of an emulated
# ARM board (tests labelled "vm" in the armhf build).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
for preset in default sanitize armhf armhf-sanitize; do
  echo "== $preset =="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$jobs"
done

echo "== armhf-vm =="
ctest --preset armhf-vm
