#!/usr/bin/env bash
# Runs every benchmark program of an armhf build under qemu-arm:
#   run-benchmarks.sh [BUILD_DIR] [BENCHMARK OPTIONS...]
# (default build/armhf; without options three repetitions, of which each
# benchmark prints its mean, median, stddev and cv). An emulator's
# absolute times mean nothing; compare each benchmark with the baseline in
# the same program, as the host figures in bench/README.md do.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/armhf}
shift || true
[ $# -gt 0 ] || set -- --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
qemu=$(cache_value ARMHF_QEMU)
ld_prefix=$(cache_value ARMHF_QEMU_LD_PREFIX)
[ -n "$qemu" ] || { echo "run-benchmarks: $build is not an armhf build with qemu-arm" >&2; exit 2; }

status=0
for program in "$build"/bench/*_bench "$build"/bench/firmware_env/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program") =="
  "$root/cmake/armhf-emulator.sh" "$qemu" "$ld_prefix" "$program" "$@" || status=1
done
exit "$status"
