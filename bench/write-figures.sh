#!/usr/bin/env bash
# Runs one round of every benchmark and writes what they print into the
# docs, so that the figures there are always those of one run:
#
#   bench/write-figures.sh
#
# - on the host: a Release build in build/release, each Google Benchmark
#   program with 5 repetitions (medians);
# - under qemu-arm: the armhf preset's build in build/armhf, each program
#   with 3 repetitions (tests/target/run-benchmarks.sh);
# - on the emulated board: fw_printenv and fw_setenv against their floors,
#   60 runs each (tests/target/run-board-benchmarks.sh);
# - the stripped armhf sizes of the provider libraries and the tool program.
#
# Each figure section, from a line "<!-- figures: NAME ... -->" to the line
# "<!-- end of figures -->", in README.md, bench/README.md and
# docs/target.md is rewritten, with the date and the machine. Takes some 10
# minutes with 8 jobs (JOBS, default all processors) and needs what
# scripts/install-deps.sh installs; the working tree's other files are
# left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sections=$work/sections
mkdir -p "$sections"

repetitions() { echo "--benchmark_repetitions=$1" --benchmark_report_aggregates_only=true --benchmark_format=csv; }

echo "== host: Release build and benchmarks"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j"$jobs" >/dev/null
for program in build/release/bench/*_bench build/release/bench/firmware_env/*_bench; do
  echo "== $(basename "$program") =="
  # shellcheck disable=SC2046
  "$program" $(repetitions 5)
done >"$work/host.csv"

echo "== qemu-arm: armhf build and benchmarks"
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j"$jobs" >/dev/null
# shellcheck disable=SC2046
tests/target/run-benchmarks.sh build/armhf $(repetitions 3) >"$work/qemu.csv"

echo "== the emulated board"
tests/target/run-board-benchmarks.sh --table "$work/board.md" build/armhf >"$work/board.log" ||
  { cat "$work/board.log"; exit 1; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
qemu=$(qemu-system-arm --version | sed -n '1s/^QEMU emulator version \([^ ]*\).*/\1/p')
machine="$(date +%Y-%m-%d), ${cpu:-an unknown processor} ($(nproc) cores), qemu $qemu"
{
  echo "Measured by \`bench/write-figures.sh\` on $machine. Medians of 5 repetitions on the host"
  echo "(Release build) and of 3 under qemu-arm (the \`armhf\` preset's build, \`QEMU_CPU=cortex-a7\`);"
  echo "an emulator's times mean little, its ratios something."
  awk -v table=programs -f bench/figures.awk "$work/host.csv" "$work/qemu.csv"
} >"$sections/host-and-qemu-arm.md"
{
  echo "Measured by \`bench/write-figures.sh\` on $machine; each ratio compares two"
  echo "figures of one program in one run."
  echo
  awk -v table=ratios -f bench/figures.awk "$work/host.csv" "$work/qemu.csv"
} >"$sections/ratios.md"
{
  echo "Measured by \`bench/write-figures.sh\` on $machine: medians of 60 runs of each command, all"
  echo "interleaved in one boot, with the guest's address-space randomisation off."
  echo
  cat "$work/board.md"
} >"$sections/board.md"

# Sizes: stripped copies of what the armhf build links, as installed.
strip=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' build/armhf/CMakeCache.txt)
size_of() { # size_of FILE: its stripped size in KiB
  "$strip" -o "$work/stripped" "$1"
  awk -v bytes="$(stat -c %s "$work/stripped")" 'BEGIN { printf "%.1f KiB", bytes / 1024 }'
}
needed_of() { # needed_of FILE: the shared libraries it names, or "none"
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(lib[^.]*\)\..*\]/\1/p' | grep -v '^ld-linux' | paste -sd, - |
    sed 's/,/, /g')
  echo "${needed:-none}"
}
# The tool program as it was linked before its C++ runtime went inside:
# the same link, without -static-libstdc++ -static-libgcc.
link=$(ninja -C build/armhf -t commands tools/fw_printenv | tail -n1 | sed 's/^: && //; s/ && .*//')
link=${link//-static-libstdc++ -static-libgcc/}
(cd build/armhf && eval "${link/-o tools\/fw_printenv/-o $work/shared-runtime}")
libstdcxx=$("${link%% *}" -print-file-name=libstdc++.so.6)
library=build/armhf/libcmpiIPMI_LogRecordProvider.so.1.0.0
log_library=build/armhf/libcmpiIPMI_RecordLogProvider.so.1.0.0
{
  echo "Measured by \`bench/write-figures.sh\` on $(date +%Y-%m-%d), the \`armhf\` preset's build, stripped (its libraries"
  echo "link the IPMI stand-in where the controller's link the platform library):"
  echo
  echo "| file | size | shared libraries it needs |"
  echo "|---|---|---|"
  echo "| \`libcmpiIPMI_LogRecordProvider.so.1.0.0\` | $(size_of "$library") | $(needed_of "$library") |"
  echo "| \`libcmpiIPMI_RecordLogProvider.so.1.0.0\` | $(size_of "$log_library") | $(needed_of "$log_library") |"
  echo "| \`fw_printenv\` (with \`fw_setenv\`), as installed | $(size_of build/armhf/tools/fw_printenv) |" \
    "$(needed_of build/armhf/tools/fw_printenv) |"
  echo "| \`fw_printenv\` with \`FW_ENV_TOOLS_STATIC=ON\` | $(size_of build/armhf/tests/target/static/fw_printenv) |" \
    "$(needed_of build/armhf/tests/target/static/fw_printenv) |"
  echo "| \`fw_printenv\` linked with the shared C++ runtime, for comparison | $(size_of "$work/shared-runtime") |" \
    "$(needed_of "$work/shared-runtime"), with libstdc++ itself $(size_of "$libstdcxx") |"
} >"$sections/sizes.md"

# Each section between its markers, in every file that has it.
for doc in README.md bench/README.md docs/target.md; do
  awk -v sections="$sections" '
    /^<!-- figures: / {
      print
      name = $3
      file = sections "/" name ".md"
      if ((getline line < file) <= 0) { print "write-figures: no figures named " name > "/dev/stderr"; exit 1 }
      do { print line } while ((getline line < file) > 0)
      close(file)
      # A blank line ends the last table before the closing marker.
      print ""
      skipping = 1
      next
    }
    /^<!-- end of figures -->/ { skipping = 0 }
    !skipping' "$doc" >"$work/doc"
  cat "$work/doc" >"$doc"
done
echo "== figures written into README.md, bench/README.md and docs/target.md"
