#!/usr/bin/env bash
# Times what the search for an environment the configuration misses costs
# fw_printenv on the emulated board: the tool program of BUILD_DIR against
# BASELINE, a tool program built without the search, as whole processes,
# interleaved in one boot (tests/target/search-benchmarks.sh in the guest):
#
#   run-search-benchmarks.sh [--runs N] [--table FILE] [--baseline PROGRAM] [BUILD_DIR]
#
# BUILD_DIR is an armhf build with the benchmarks (default build/armhf);
# PROGRAM an armhf fw_printenv of the same linkage (default: BUILD_DIR's
# own, which keeps the script working but compares nothing; bench/README.md
# says how to build the one of an earlier commit). Both are stripped, as
# installed. On the SPI NOR, each N times (default 60): blank flash under
# an 8 KiB image in a 64 KiB range and under a 64 KiB image, where the
# search reads the blocks around the range, and a torn copy at the start of
# the chip, where it reads all of the 2 MiB. Prints the medians and the
# ratios as a Markdown table, also written to FILE. The board's whole
# console stays in build/vm-logs/search-benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

usage="usage: $0 [--runs N] [--table FILE] [--baseline PROGRAM] [BUILD_DIR]"
runs=60
table=""
baseline=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --table) table=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-$root/build/armhf}
baseline=${baseline:-$build/tools/fw_printenv}
strip=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
for program in "$build/tools/fw_printenv" "$build/tests/target/command_timer" "$baseline"; do
  if [ ! -x "$program" ] || [ -z "$strip" ]; then
    echo "run-search-benchmarks: $build is no armhf build with the benchmarks, or no $program" >&2
    exit 2
  fi
done
. "$here/payload.sh"
require_emulators

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
make_payload "$payload" "$here/search-benchmarks.sh" "$build/tests/target/command_timer"
for variant in "searching:$build/tools/fw_printenv" "baseline:$baseline"; do
  dir=$payload/${variant%%:*}
  mkdir -p "$dir"
  "$strip" -o "$dir/fw_printenv" "${variant#*:}"
  ln -s fw_printenv "$dir/fw_setenv"
  bundle_libraries "$payload/lib" "$dir/fw_printenv"
done
printf 'runs=%s\n' "$runs" >"$payload/settings"

report_progress "search benchmarks: $runs runs of each load, in one boot"
status=0
"$here/run-vm.sh" --timeout $((240 + 4 * runs)) --log "$(vm_logs search-benchmarks)/boot.log" "$payload" |
  tee "$work/console" || status=$?
[ "$status" -eq 0 ] || exit "$status"

# result|CASE|LABEL|MEDIAN|MIN|MAX lines into one row per case.
tr -d '\r' <"$work/console" | awk -F'|' '
  $1 == "result" {
    if (!($2 in seen)) { seen[$2] = 1; order[++rows] = $2 }
    median[$2, $3] = $4
  }
  END {
    print "| flash under the configuration | fw_printenv without the search | with it | ratio |"
    print "|---|---|---|---|"
    for (i = 1; i <= rows; i++) {
      key = order[i]
      old = median[key, "baseline"]
      new = median[key, "searching"]
      printf "| %s | %.1f ms | %.1f ms | %.2fx |\n", key, old, new, new / old
    }
  }' >"$work/table"
echo
cat "$work/table"
[ -z "$table" ] || cp "$work/table" "$table"
