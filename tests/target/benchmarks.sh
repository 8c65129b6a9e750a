# The board benchmarks, run in the guest by run-board-benchmarks.sh (busybox
# sh): fw_printenv, fw_printenv -n and fw_setenv as whole processes against
# their floors, one and two copies of an 8 KiB image on the SPI NOR, two on
# the SD card, one and two in UBI volumes.
#
# /payload/installed and /payload/static hold the tool program (fw_printenv,
# with its fw_setenv link) as installed and fully static; /payload/bin the
# floors linked the same two ways, command_timer and the check program
# (which makes the UBI volumes); /payload/settings the number of runs and
# whether addresses stay randomised. Prints "ok - ..." or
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

# The copies' devices and places, from /etc/fw_env.config: "DEVICE OFFSET"
# each, an offset counting back from a block device's end resolved.
places() {
  while read -r device offset _; do
    case $offset in -*) offset=$(($(blockdev --getsize64 "$device") + offset)) ;; esac
    echo "$device $((offset))"
  done </etc/fw_env.config
}
# flag_of DEVICE OFFSET: the flag byte of the copy at OFFSET.
flag_of() {
  dd if="$1" bs=1 skip=$(($2 + 4)) count=1 2>/dev/null | od -An -tu1 | tr -d ' \n'
}

# ranges FILE: what a change leaves on the devices: the current copy's 8 KiB
# image, and with two copies the other copy's flag byte.
ranges() {
  file=$1
  # shellcheck disable=SC2046
  set -- $(places)
  current="$1 $2" other=""
  if [ $# -gt 2 ]; then
    other="$3 $4"
    [ "$(flag_of "$1" "$2")" = 1 ] || { current="$3 $4" other="$1 $2"; }
  fi
  # shellcheck disable=SC2086
  set -- $current
  dd if="$1" bs=512 skip=$(($2 / 512)) count=16 2>/dev/null >"$file"
  # shellcheck disable=SC2086
  [ -z "$other" ] || flag_of $other >>"$file"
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

# UBI over nandsim, and the volumes of its layouts.
insmod /lib/modules/ubi.ko mtd=1
for volume in one first second; do fw_env_target_check make-volume "$volume" 1f800 >/dev/null; done
wait_for /dev/mmcblk3

# LAYOUT|config lines separated by ';'. 8 KiB images: on the SPI NOR
# filling two 4 KiB erase blocks each, in the middle of the chip, where its
# block protection does not reach; on the SD card at its end; in a logical
# erase block of their own. Each layout on blank devices of its own.
for layout_lines in \
  "one copy|/dev/mtd0 0x100000 0x2000 0x1000 2" \
  "two copies|/dev/mtd0 0x120000 0x2000 0x1000 2;/dev/mtd0 0x130000 0x2000 0x1000 2" \
  "SD card, two copies|/dev/mmcblk3 -0x4000 0x2000 0x2000;/dev/mmcblk3 -0x2000 0x2000 0x2000" \
  "UBI volume, one copy|/dev/ubi0_0 0x0 0x2000 0x2000" \
  "UBI volumes, two copies|/dev/ubi0_1 0x0 0x2000 0x2000;/dev/ubi0_2 0x0 0x2000 0x2000"; do
  layout=${layout_lines%%|*}
  echo "${layout_lines#*|}" | tr ';' '\n' >/etc/fw_env.config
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
