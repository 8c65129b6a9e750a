# The board benchmarks, run in the guest by run-board-benchmarks.sh (busybox
# sh): fw_printenv, fw_printenv -n and fw_setenv as whole processes against
# their floors, one and two copies of an 8 KiB image on the SPI NOR.
#
# /payload/installed and /payload/static hold the tool program (fw_printenv,
# with its fw_setenv link) as installed and fully static; /payload/bin the
# floors linked the same two ways and command_timer; /payload/settings the
# number of runs and whether addresses stay randomised. Prints "ok - ..." or
# "not ok - ..." for each output check and one line "result|LAYOUT|COMMAND|
# LABEL|MEDIAN|MIN|MAX" per timed command (milliseconds).
. ./guest-setup.sh
. ./settings

# Under TCG every new address of the same code is translated anew, which
# a real core never does: with randomised addresses the timings of
# dynamically linked programs mostly measure qemu's translator, and spread
# by a factor of four from run to run.
[ "$randomise" = yes ] || echo 0 >/proc/sys/kernel/randomize_va_space

installed=/payload/installed
static=/payload/static

# 21 variables beside the 11 of the default environment and bench_value:
# 33, with a boot script's lengths.
seed() {
  $installed/fw_setenv --batch=- <<'EOF'
board_name sabrelite
board_rev 1.2
console ttymxc1,115200
fdt_addr 0x18000000
fdt_file imx6q-sabrelite.dtb
kernel_addr 0x12000000
loadaddr 0x12000000
mmcdev 0
mmcpart 1
mmcroot /dev/mmcblk0p2 rootwait rw
nfsroot /srv/nfs/sabrelite
preboot usb start
stdin serial
stdout serial
update_file update.itb
upgrade_available 0
bootcount 0
bootlimit 3
altbootcmd run recovery
recovery setenv bootargs console=ttymxc1,115200 rescue; bootm 0x12000000
slot_a_ok 1
EOF
  # Both copies valid.
  $installed/fw_setenv bench_value 0 && $installed/fw_setenv bench_value 1
}

flag_of() { # flag_of BLOCK: the flag byte of the copy at erase block BLOCK
  dd if=/dev/mtd0 bs=1 skip=$((BLOCK * 4096 + 4)) count=1 2>/dev/null | od -An -tu1 | tr -d ' \n'
}

# ranges FILE: what a change leaves on flash: the reserved range of the
# current copy, and with two copies the other copy's flag byte.
ranges() {
  current=$first_block other=""
  if [ -n "$second_block" ]; then
    other=$second_block
    if [ "$(BLOCK=$first_block flag_of)" != 1 ]; then
      current=$second_block other=$first_block
    fi
  fi
  dd if=/dev/mtd0 bs=4096 skip="$current" count=2 2>/dev/null >"$1"
  [ -z "$other" ] || BLOCK=$other flag_of >>"$1"
}

# checks LABEL TOOLS FLOOR: the tool's output and flash equal the floor's.
checks() {
  "$2"/fw_printenv >/tmp/tool.out 2>&1
  "$3" printenv >/tmp/floor.out 2>&1
  if cmp -s /tmp/tool.out /tmp/floor.out && [ "$(wc -l </tmp/tool.out)" -eq 33 ]; then
    ok "$layout, $1: fw_printenv lists the 33 variables as its floor does"
  else
    not_ok "$layout, $1: fw_printenv differs from its floor: $(head -c 200 /tmp/tool.out)"
  fi
  "$2"/fw_printenv -n bootcmd >/tmp/tool.out 2>&1
  "$3" printenv -n bootcmd >/tmp/floor.out 2>&1
  expect "$layout, $1: fw_printenv -n bootcmd as its floor" "$(cat /tmp/floor.out)" "$(cat /tmp/tool.out)"
  # Each run writes the copy that is not current: the tool's change and the
  # floor's after it (the same value again, which the floor writes all the
  # same) leave the same current copy, the old one flagged obsolete.
  "$2"/fw_setenv bench_value 2 && ranges /tmp/tool.ranges
  "$3" setenv bench_value 2 && ranges /tmp/floor.ranges
  if cmp -s /tmp/tool.ranges /tmp/floor.ranges; then
    ok "$layout, $1: fw_setenv leaves the flash as its floor does"
  else
    not_ok "$layout, $1: fw_setenv leaves other bytes on flash than its floor"
  fi
}

# timed COMMAND [ARG]...: the command and its floor in both linkages,
# interleaved.
timed() {
  command=$1
  shift
  floor_command=printenv
  [ "$command" = fw_setenv ] && floor_command=setenv
  if /payload/bin/command_timer "$runs" \
    installed "$installed/$command" "$@" -- installed_floor /payload/bin/env_floor "$floor_command" "$@" -- \
    static "$static/$command" "$@" -- static_floor /payload/bin/env_floor_static "$floor_command" "$@" \
    >/tmp/times; then
    while read -r label median low high; do
      echo "result|$layout|$command${1:+ $*}|$label|$median|$low|$high"
    done </tmp/times
  else
    not_ok "$layout: timing $command $* failed"
  fi
}

for layout in "one copy" "two copies"; do
  # 8 KiB images filling two 4 KiB erase blocks each, in the middle of the
  # chip, where its block protection does not reach; each layout on blank
  # flash of its own.
  if [ "$layout" = "one copy" ]; then
    config "/dev/mtd0 0x100000 0x2000 0x1000 2"
    first_block=256 second_block=""
  else
    config "/dev/mtd0 0x120000 0x2000 0x1000 2" "/dev/mtd0 0x130000 0x2000 0x1000 2"
    first_block=288 second_block=304
  fi
  seed 2>/dev/null
  checks installed $installed /payload/bin/env_floor
  checks static $static /payload/bin/env_floor_static
  timed fw_printenv
  timed fw_printenv -n bootcmd
  # 0 and 1 by turns: every run is a change, as the floor's always is.
  timed fw_setenv bench_value "{0/1}"
done

echo "# $failures failed"
[ "$failures" -eq 0 ]
