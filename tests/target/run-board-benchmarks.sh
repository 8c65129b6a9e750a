#!/usr/bin/env bash
# Times fw_printenv, fw_printenv -n NAME and fw_setenv NAME VALUE as whole
# processes on the emulated board against their floors, small C programs
# doing the same device work (bench/floors/env_floor.c), on one and two SPI
# NOR copies of an 8 KiB image with 33 variables, two on the SD card, one
# and two in UBI volumes, all interleaved in one boot
# (tests/target/benchmarks.sh in the guest):
#
#   run-board-benchmarks.sh [--runs N] [--randomise] [--table FILE] [BUILD_DIR]
#
# BUILD_DIR is an armhf build with the benchmarks (default build/armhf):
# its tool program as configured ("installed") and fully static
# (tests/target/static), each with the floor linked the same way. The tools
# are stripped, as installed. Each command runs N times (default 60); its
# output and what it leaves on flash are first checked equal to its
# floor's. Prints the medians and the ratios to the floors as a Markdown
# table, also written to FILE. --randomise keeps the guest's address-space
# randomisation, which the timings otherwise turn off (benchmarks.sh says
# why). The board's whole console stays in build/vm-logs/board-benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

runs=60
randomise=no
table=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --randomise) randomise=yes; shift ;;
    --table) table=$2; shift 2 ;;
    -*) echo "usage: $0 [--runs N] [--randomise] [--table FILE] [BUILD_DIR]" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-$root/build/armhf}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
strip=$(cache_value CMAKE_STRIP)
programs=("$build/tools/fw_printenv" "$build/tests/target/static/fw_printenv"
  "$build/bench/floors/env_floor" "$build/bench/floors/env_floor_static" "$build/tests/target/command_timer"
  "$build/tests/target/fw_env_target_check")
for program in "${programs[@]}"; do
  if [ ! -x "$program" ] || [ -z "$strip" ]; then
    echo "run-board-benchmarks: $build is no armhf build with the benchmarks (no $program)" >&2
    exit 2
  fi
done
. "$here/payload.sh"
require_emulators

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
make_payload "$payload" "$here/benchmarks.sh" "${programs[@]:2}"
for variant in installed:tools static:tests/target/static; do
  dir=$payload/${variant%%:*}
  mkdir -p "$dir"
  "$strip" -o "$dir/fw_printenv" "$build/${variant#*:}/fw_printenv"
  ln -s fw_printenv "$dir/fw_setenv"
done
bundle_libraries "$payload/lib" "$payload/installed/fw_printenv"
printf 'runs=%s\nrandomise=%s\n' "$runs" "$randomise" >"$payload/settings"

report_progress "board benchmarks: $runs runs of each command and floor, in one boot"
truncate -s 4M "$work/sd.img"
status=0
"$here/run-vm.sh" --sd "$work/sd.img" --timeout $((240 + 30 * runs)) --log "$(vm_logs board-benchmarks)/boot.log" "$payload" |
  tee "$work/console" || status=$?
[ "$status" -eq 0 ] || exit "$status"

# result|LAYOUT|COMMAND|LABEL|MEDIAN|MIN|MAX lines into one table row per
# layout and command: each linkage's median, its floor's and the ratio.
tr -d '\r' <"$work/console" | awk -F'|' '
  $1 == "result" {
    key = $2 "|" $3
    if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
    median[key, $4] = $5
  }
  END {
    print "| layout | command | installed | its floor | ratio | fully static | its floor | ratio |"
    print "|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= rows; i++) {
      key = order[i]
      split(key, part, "|")
      line = "| " part[1] " | `" part[2] "`"
      split("installed static", linkage, " ")
      for (l = 1; l <= 2; l++) {
        tool = median[key, linkage[l]]
        floor = median[key, linkage[l] "_floor"]
        line = line sprintf(" | %.1f ms | %.1f ms | %.2fx", tool, floor, tool / floor)
      }
      print line " |"
    }
  }' >"$work/table"
echo
cat "$work/table"
[ -z "$table" ] || cp "$work/table" "$table"
