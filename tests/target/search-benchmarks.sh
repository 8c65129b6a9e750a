# The search benchmarks, run in the guest by run-search-benchmarks.sh
# (busybox sh): fw_printenv with the search for what the flash holds
# (/payload/searching) against one without it (/payload/baseline), where no
# configured copy is valid, on the SPI NOR, interleaved. /payload/settings
# holds the number of runs. Prints "ok - ..." or "not ok - ..." for each
# check and one line "result|CASE|LABEL|MEDIAN|MIN|MAX" per timed command
# (milliseconds).
. ./guest-setup.sh
. ./settings

# As for the board benchmarks: with randomised addresses the timings
# mostly measure qemu's translator (benchmarks.sh).
echo 0 >/proc/sys/kernel/randomize_va_space

searching=/payload/searching
baseline=/payload/baseline
warning="Warning: Bad CRC, using default environment"

# timed CASE: both loads, their output checked first.
timed() {
  for variant in searching baseline; do
    run "/payload/$variant/fw_printenv"
    expect "$1, $variant: the default environment with the warning alone, exit status 0" \
      "0/$warning/bootargs=" "$status/$err/$(echo "$out" | head -n1)"
  done
  if /payload/bin/command_timer "$runs" searching $searching/fw_printenv -- baseline $baseline/fw_printenv \
    >/tmp/times; then
    while read -r label median low high; do
      echo "result|$1|$label|$median|$low|$high"
    done </tmp/times
  else
    not_ok "$1: timing failed"
  fi
}

# Blank flash in the middle of the chip: the search reads from the block
# below the range to the end of the image after it.
config "/dev/mtd0 0x100000 0x2000 0x1000 0x10"
timed "blank, an 8 KiB image in a 64 KiB range"
config "/dev/mtd0 0x100000 0x10000 0x1000 0x10"
timed "blank, a 64 KiB image"

# A copy whose CRC fails, its CRC field written: the search for its image
# size reads on to the end of the 2 MiB chip.
config "/dev/mtd0 0x0 0x1000 0x1000"
$searching/fw_setenv torn 1 2>/dev/null
printf '\000' | dd of=/dev/mtd0 bs=1 seek=16 count=1 conv=notrunc 2>/dev/null
timed "a torn copy at the start of the 2 MiB NOR"

echo "# $failures failed"
[ "$failures" -eq 0 ]
