#!/usr/bin/env bash
# Builds and runs every test: the host build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default sanitize; do
  echo "== $preset =="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$(nproc)"
done
