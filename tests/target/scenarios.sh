# Runs in the guest as /payload/run.sh (busybox sh), after the MTD drivers
# are loaded: /dev/mtd0 is the board's SPI NOR (4 KiB erase blocks), /dev/mtd1
# nandsim's NAND (128 KiB erase blocks, 2 KiB pages, blocks 3, 7 and 100
# bad), /dev/mmcblk3 an SD card of 4 MiB; at the end nandsim carries UBI
# volumes. Every scenario writes its own /etc/fw_env.config, runs the
# commands and the check program from /payload/bin, and reads the devices
# back. Prints "ok - ..." or "not ok - ..." per check; exits non-zero when
# any check failed. The host checks the NOR and SD backing files afterwards:
# the scenarios leave the images it expects (see run-scenarios.sh).
. /payload/guest-setup.sh
mtd_attr() { cat "/sys/class/mtd/$1/$2" 2>/dev/null; }
# region DEVICE OFFSET LENGTH: checksum of a byte range (multiples of 512).
region() {
  dd if="$1" bs=512 skip=$(($2 / 512)) count=$(($3 / 512)) 2>/dev/null | md5sum | cut -d' ' -f1
}
# image DEVICE OFFSET SIZE COPIES: the check program's decoding of one copy.
image() { fw_env_target_check image "$@"; }
# copy_state DEVICE OFFSET SIZE: "crc ok|bad flag N" of one of two copies.
copy_state() { image "$1" "$2" "$3" 2 | head -n2 | tr '\n' ' ' | sed 's/ $//'; }
# value_in DEVICE OFFSET SIZE COPIES NAME: NAME's value as stored in the copy.
value_in() { image "$1" "$2" "$3" "$4" | sed -n "s/^$5=//p"; }
# copy_rounds LABEL DEVICE0 OFFSET0 DEVICE1 OFFSET1 SIZE: four fw_setenv
# rounds on the two copies of /etc/fw_env.config, each read back, the new
# copy flagged 1 and the old one 0. Round 1 writes copy 1 (both copies are
# blank); then they alternate.
copy_rounds() {
  for round in 1 2 3 4; do
    run fw_setenv round "$round"
    expect "$1, round $round: fw_setenv succeeds" "0/" "$status/$(echo "$err" | grep -v "$bad_crc_warning")"
    run fw_printenv -n round
    expect "$1, round $round: the last value is read back" "$round/" "$out/$err"
    if [ $((round % 2)) -eq 1 ]; then
      new="$4 $5" old="$2 $3"
    else
      new="$2 $3" old="$4 $5"
    fi
    # shellcheck disable=SC2086
    expect "$1, round $round: the new copy is active" "crc ok flag 1" "$(copy_state $new "$6")"
    # shellcheck disable=SC2086
    expect "$1, round $round: the old copy is obsolete" "flag 0" "$(copy_state $old "$6" | cut -d' ' -f3-)"
  done
}

# top_copies_round ROUND: one fw_setenv on two copies at the top of the SPI
# NOR, whose protection covers one area from a 64 KiB step to the top, and
# what it must leave: the value read back, the copy written active, the
# other obsolete. Copy 1 takes the odd rounds.
top_copies_round() {
  config "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10" "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10"
  run fw_setenv top_round "$1"
  expect "top copies, round $1: fw_setenv succeeds" 0 "$status"
  run fw_printenv -n top_round
  expect "top copies, round $1: the value is read back" "$1/" "$out/$err"
  if [ $(($1 % 2)) -eq 1 ]; then new=0x1f0000 old=0x1e0000; else new=0x1e0000 old=0x1f0000; fi
  expect "top copies, round $1: the new copy is active" "crc ok flag 1" "$(copy_state /dev/mtd0 $new 2000)"
  expect "top copies, round $1: the old copy is obsolete" "flag 0" "$(copy_state /dev/mtd0 $old 2000 | cut -d' ' -f3-)"
}
# The second boot over the same NOR backing file runs only its own checks.
if [ -e /payload/after-reboot.sh ]; then
  . /payload/after-reboot.sh
  exit
fi

default_environment='bootargs=
bootcmd=bootm 21400000
bootdelay=3
baudrate=115200
ethaddr=00:00:00:00:00:00
ipaddr=192.168.0.188
serverip=192.168.0.106
gatewayip=192.168.0.1
netmask=255.255.255.0
bootfile="all.bin"
eeprom=n'
bad_crc_warning="Warning: Bad CRC, using default environment"
blank_4k=$(head -c 4096 /dev/zero | tr '\0' '\377' | md5sum | cut -d' ' -f1)
zeros_4k=$(head -c 4096 /dev/zero | md5sum | cut -d' ' -f1)

echo "# devices"
cat /proc/mtd
expect "mtd0 is NOR" nor "$(mtd_attr mtd0 type)"
expect "mtd0 has 4 KiB erase blocks" 4096 "$(mtd_attr mtd0 erasesize)"
expect "mtd0 is 2 MiB" 2097152 "$(mtd_attr mtd0 size)"
expect "mtd1 is NAND" nand "$(mtd_attr mtd1 type)"
expect "mtd1 has 128 KiB erase blocks" 131072 "$(mtd_attr mtd1 erasesize)"
expect "mtd1 has 2 KiB pages" 2048 "$(mtd_attr mtd1 writesize)"
expect "mtd1 takes 512-byte subpage writes" 512 "$(mtd_attr mtd1 subpagesize)"
expect "mtd1 has its three bad blocks" 3 "$(mtd_attr mtd1 bad_blocks)"

echo "# what the drivers answer (blocks no scenario uses)"
fw_env_target_check probe-nor /dev/mtd0 1ff || failures=$((failures + 1))
fw_env_target_check probe-protection /dev/mtd0 || failures=$((failures + 1))
fw_env_target_check probe-nand /dev/mtd1 3 1f0 || failures=$((failures + 1))

echo "# one copy on NOR, blank device"
config "/dev/mtd0 0x0 0x1000 0x1000"
run fw_printenv
expect "blank NOR: fw_printenv succeeds" 0 "$status"
expect "blank NOR: the default environment is listed" "$default_environment" "$out"
expect "blank NOR: the bad CRC is reported" "$bad_crc_warning" "$err"
expect "blank NOR: reading wrote nothing" "$blank_4k" "$(region /dev/mtd0 0 4096)"
run fw_setenv bootdelay 5
expect "one NOR copy: fw_setenv succeeds (MEMLOCK's EINVAL ignored)" 0 "$status"
expect "one NOR copy: the image on flash has a good CRC" "crc ok" "$(image /dev/mtd0 0 1000 1 | head -n1)"
expect "one NOR copy: the change is the last entry" "bootdelay=5" "$(image /dev/mtd0 0 1000 1 | tail -n1)"
run fw_printenv bootdelay
expect "one NOR copy: read back without warning" "bootdelay=5/" "$out/$err"
fw_env_target_check api || failures=$((failures + 1))
run fw_setenv host_check one-nor-copy
expect "one NOR copy: the value for the host is written" 0 "$status"

echo "# NOR image larger than its reserved range"
config "/dev/mtd0 0x30000 0x2000 0x1000 1"
before=$(region /dev/mtd0 $((0x30000)) 8192)
run fw_setenv bootdelay 7
expect "short NOR range: fw_setenv fails" 1 "$status"
expect "short NOR range: the configuration is refused, naming both sizes" \
  "/etc/fw_env.config:1: device /dev/mtd0: image size 0x2000 at offset 0x30000 does not fit in its reserved range of 0x1000 bytes from 0x30000 (erase-block count 1)
Cannot parse config file: Invalid argument" "$err"
expect "short NOR range: nothing written" "$before" "$(region /dev/mtd0 $((0x30000)) 8192)"

echo "# two copies on NOR (boolean flags)"
config "/dev/mtd0 0x10000 0x1000 0x1000" "/dev/mtd0 0x20000 0x1000 0x1000"
for round in 1 2 3 4; do
  run fw_setenv round "$round"
  expect "two NOR copies, round $round: fw_setenv succeeds" 0 "$status"
  run fw_printenv -n round
  expect "two NOR copies, round $round: the last value is read back" "$round" "$out"
  # Round 1 writes copy 1 (copy 0 is blank and stays without a valid CRC
  # until round 2 writes it); then the copies alternate.
  if [ $((round % 2)) -eq 1 ]; then new=0x20000 old=0x10000; else new=0x10000 old=0x20000; fi
  expect "two NOR copies, round $round: the new copy is active" "crc ok flag 1" "$(copy_state /dev/mtd0 $new 1000)"
  expect "two NOR copies, round $round: the new copy holds the value" "$round" "$(value_in /dev/mtd0 $new 1000 2 round)"
  if [ "$round" -eq 1 ]; then old_state="crc bad flag 0"; else old_state="crc ok flag 0"; fi
  expect "two NOR copies, round $round: the old copy is obsolete" "$old_state" "$(copy_state /dev/mtd0 $old 1000)"
done

echo "# two copies on NAND (incremental flags)"
config "/dev/mtd1 0x0 0x4000 0x20000 1" "/dev/mtd1 0x100000 0x4000 0x20000 2"
for round in 1 2 3 4; do
  run fw_setenv round "$round"
  expect "two NAND copies, round $round: fw_setenv succeeds (lock ioctls' errno 524 ignored)" 0 "$status"
  run fw_printenv -n round
  expect "two NAND copies, round $round: the last value is read back" "$round" "$out"
  # Both copies start erased: round 1 writes copy 1 with flag 0xFF + 1 = 0,
  # then the copies alternate, each one's flag one above the other's.
  if [ $((round % 2)) -eq 1 ]; then new=0x100000; else new=0x0; fi
  expect "two NAND copies, round $round: the new copy's flag counts up" "crc ok flag $((round - 1))" "$(copy_state /dev/mtd1 $new 4000)"
  expect "two NAND copies, round $round: the new copy holds the value" "$round" "$(value_in /dev/mtd1 $new 4000 2 round)"
done
fw_env_target_check api || failures=$((failures + 1))

echo "# NAND range with bad blocks 3 and 7"
# Blocks 3 to 8 reserved; the image takes 3.5 blocks, so it is written over
# the good blocks 4, 5, 6 and 8, the last one completed by a read-back.
config "/dev/mtd1 0x60000 0x70000 0x20000 6"
run fw_setenv across bad-blocks
expect "bad blocks: fw_setenv succeeds" 0 "$status"
run fw_printenv across
expect "bad blocks: read back across them with a good CRC" "across=bad-blocks/" "$out/$err"
expect "bad blocks: the image begins in block 4, after the bad block 3" "bootargs=" \
  "$(dd if=/dev/mtd1 bs=1 skip=$((4 * 0x20000 + 4)) count=9 2>/dev/null)"

echo "# NAND range with too few good blocks"
# Blocks 6 to 8 reserved, block 7 bad: two good blocks for a 3-block image.
config "/dev/mtd1 0xc0000 0x60000 0x20000 3"
before="$(region /dev/mtd1 $((6 * 0x20000)) 131072) $(region /dev/mtd1 $((8 * 0x20000)) 131072)"
run fw_printenv
expect "too few good blocks: fw_printenv fails" "1/Too few good blocks within range" "$status/$err"
run fw_setenv bootdelay 9
expect "too few good blocks: fw_setenv fails" "1/Too few good blocks within range" "$status/$err"
expect "too few good blocks: nothing written" "$before" \
  "$(region /dev/mtd1 $((6 * 0x20000)) 131072) $(region /dev/mtd1 $((8 * 0x20000)) 131072)"

echo "# configured devices that are missing or not MTD"
config "/dev/mtd9 0x0 0x1000 0x1000"
run fw_printenv
expect "missing device: fw_printenv fails" "1/Cannot access MTD device /dev/mtd9: No such file or directory" "$status/$err"
config "/dev/mtd0 0x10000 0x1000 0x1000" "/dev/mtd9 0x0 0x1000 0x1000"
before=$(region /dev/mtd0 $((0x10000)) 4096)
run fw_setenv bootdelay 9
expect "missing second device: fw_setenv fails naming it" "1/Cannot access MTD device /dev/mtd9: No such file or directory" "$status/$err"
expect "missing second device: the first one is untouched" "$before" "$(region /dev/mtd0 $((0x10000)) 4096)"
head -c 65536 /dev/zero | tr '\0' '\377' >/tmp/plain.img
before=$(md5sum </tmp/plain.img)
config "/tmp/plain.img 0x0 0x1000 0x1000"
run fw_setenv bootdelay 9
expect "regular file: fw_setenv fails, pointing to --image" "1//tmp/plain.img is a regular file, not a flash device
fw_setenv: /tmp/plain.img is a regular file; for an image use --image=nor|nand|block" "$status/$err"
expect "regular file: nothing written" "$before" "$(md5sum </tmp/plain.img)"
# An open of a FIFO would wait for a writer for ever: it is refused first.
mkfifo /tmp/env.fifo
config "/tmp/env.fifo 0x0 0x1000 0x1000"
run fw_printenv
expect "FIFO: fw_printenv fails at once" "1///tmp/env.fifo is a FIFO, not a flash device" "$status/$out/$err"

echo "# a device path longer than 15 characters"
mkdir -p /tmp/disk/by-partlabel
ln -s /dev/mtd0 /tmp/disk/by-partlabel/u-boot-environment
config "/tmp/disk/by-partlabel/u-boot-environment 0x80000 0x1000 0x1000"
run fw_setenv long_path yes
expect "long path: fw_setenv succeeds" "0/" "$status/$(echo "$err" | grep -v "$bad_crc_warning")"
run fw_printenv -n long_path
expect "long path: the value is read back" "0/yes/" "$status/$out/$err"
expect "long path: the copy is where the line says" "yes" "$(value_in /dev/mtd0 0x80000 1000 1 long_path)"

echo "# what the SPI NOR holds where the configuration says otherwise"
# A board of one 8 KiB copy at 0xa0000: read with another image size, one
# erase block off, and with a second line whose copy is blank, the listing
# names what the flash holds and exits 1, a change is refused and nothing
# is written; blank flash is no mismatch.
config "/dev/mtd0 0xa0000 0x2000 0x1000 2"
printf 'serial#=0042\nethaddr=02:00:00:00:00:01\n' >/tmp/board.env
run fw_setenv --batch=/tmp/board.env
expect "held: the board's copy is written" 0 "$status"
held=$(region /dev/mtd0 $((0x9f000)) $((0x14000)))
# held_case NAME LINE CONFIG...: the checks of one configuration.
held_case() {
  name=$1 line=$2
  shift 2
  config "$@"
  run fw_printenv
  expect "held, $name: the listing exits 1 after the warning and the line" "1/$bad_crc_warning
$line" "$status/$err"
  run fw_printenv --status
  expect "held, $name: --status names it" "1/1" "$status/$(grep -cF ": $line" /tmp/out)"
  run fw_setenv bootdelay 9
  expect "held, $name: a change is refused with the line" "1/$line" "$status/$err"
  expect "held, $name: nothing written" "$held" "$(region /dev/mtd0 $((0x9f000)) $((0x14000)))"
}
held_case "another image size" \
  "/dev/mtd0 at 0xa0000 holds an environment of 0x2000 bytes, the configuration says 0x1000: set line 1's image size to 0x2000" \
  "/dev/mtd0 0xa0000 0x1000 0x1000 2"
held_case "one erase block off" \
  "/dev/mtd0 at 0xa0000 holds an environment of 0x2000 bytes, the configuration says it is at 0xa1000: set line 1's offset to 0xa0000" \
  "/dev/mtd0 0xa1000 0x2000 0x1000 2"
held_case "a second line over a blank copy" \
  "/dev/mtd0 at 0xa0000 holds an environment of the one-copy layout (no flag byte), and /dev/mtd0 at 0xa8000 is blank: to move the board to two copies, save the variables with line 1 alone (fw_printenv > saved.env), erase /dev/mtd0 from 0xa0000 for 0x2000 bytes, then restore them with both lines (fw_setenv --replace=saved.env); to keep one copy, remove line 2" \
  "/dev/mtd0 0xa0000 0x2000 0x1000 2" "/dev/mtd0 0xa8000 0x2000 0x1000 2"
config "/dev/mtd0 0x90000 0x2000 0x1000 2"
run fw_printenv -n bootdelay
expect "held, blank flash: the defaults with the warning alone, exit 0" "0/3/$bad_crc_warning" "$status/$out/$err"
# Two copies another board's boot loader wrote with NAND counters.
fw_env_target_check put-image /dev/mtd0 0x90000 0x2000 1 copy=old || failures=$((failures + 1))
fw_env_target_check put-image /dev/mtd0 0x98000 0x2000 2 copy=new || failures=$((failures + 1))
config "/dev/mtd0 0x90000 0x2000 0x1000 2" "/dev/mtd0 0x98000 0x2000 0x1000 2"
flags="/dev/mtd0 at 0x90000 and /dev/mtd0 at 0x98000: the flags 1 and 2 are NAND counters: the devices are NAND, not NOR"
counters=$(region /dev/mtd0 $((0x90000)) $((0x10000)))
run fw_printenv
expect "held, NAND counters: the listing exits 1 with the line as a warning" "1/Warning: $flags" "$status/$err"
run fw_setenv bootdelay 9
expect "held, NAND counters: a change is refused" "1/$flags" "$status/$err"
expect "held, NAND counters: nothing written" "$counters" "$(region /dev/mtd0 $((0x90000)) $((0x10000)))"

echo "# two copies at the top of the SPI NOR"
# A lock of the lower copy's range reaches the protected upper copy and
# spreads the area over both, after which the upper copy's unlock fails and
# its writes are ignored: the store keeps only locks confined to a copy.
for round in 1 2 3 4 5 6; do top_copies_round "$round"; done

echo "# a write the chip ignores"
# The top 128 KiB protected and every unlock refused: the chip reports the
# erase and the write of copy 1 done, erases it (qemu's model; a real chip
# would not) and programs nothing.
run fw_env_target_check setenv-write-protected top_round ignored
expect "write-protected: fw_setenv fails" 1 "$status"
expect "write-protected: the read-back names the device and offset, then the store's error" \
  "Verify error on /dev/mtd0 at 0x1f0000|Error: can't write fw_env to flash|" \
  "$(sed 's/: flash holds 0x.., wrote 0x..$//' /tmp/err | tr '\n' '|')"
run fw_printenv -n top_round
expect "write-protected: the old copy stays in use" "6/" "$out/$err"
expect "write-protected: the old copy keeps its active flag" "crc ok flag 1" "$(copy_state /dev/mtd0 0x1e0000 2000)"
top_copies_round 7

echo "# two copies on the SD card (a block device), counted back from its end"
wait_for /dev/mmcblk3
expect "the SD card is 4 MiB" 4194304 "$(blockdev --getsize64 /dev/mmcblk3)"
fw_env_target_check probe-block /dev/mmcblk3 || failures=$((failures + 1))
sd_copies() { region /dev/mmcblk3 $((0x3f8000)) 32768; }
config "/dev/mmcblk3 -0x8000 0x4000 0x4000" "/dev/mmcblk3 -0x4000 0x4000 0x4000"
before=$(sd_copies)
run fw_printenv
expect "blank SD card: the default environment with its warning" "0/$default_environment/$bad_crc_warning" \
  "$status/$out/$err"
expect "blank SD card: reading wrote nothing" "$before" "$(sd_copies)"
copy_rounds "two SD copies" /dev/mmcblk3 0x3f8000 /dev/mmcblk3 0x3fc000 4000
run fw_printenv --status
expect "SD card: --status names the kind and the offsets counted from the end" \
  "copy 0: block device /dev/mmcblk3 offset 0x3f8000 (-0x8000): CRC good, flag 1
copy 1: block device /dev/mmcblk3 offset 0x3fc000 (-0x4000): CRC good, flag 0
flag scheme: boolean (NOR; the current copy has 1, the obsolete one 0)
current: copy 0
next change written to: copy 1 (/dev/mmcblk3 offset 0x3fc000 (-0x4000))" "$out"
expect "SD card: nothing but the two copies changed" "$zeros_4k" "$(region /dev/mmcblk3 $((0x3f7000)) 4096)"
fw_env_target_check api || failures=$((failures + 1))
# Read-only by its force_ro switch, as an eMMC boot partition comes up.
echo 1 >/sys/block/mmcblk3/force_ro
run fw_setenv sd_switch cleared
expect "SD card read-only by its switch: fw_setenv succeeds" "0/" "$status/$err"
expect "SD card read-only by its switch: the switch is set back to 1" 1 "$(cat /sys/block/mmcblk3/force_ro)"
expect "SD card read-only by its switch: the change is read back" "cleared" "$(fw_printenv -n sd_switch)"
# Read-only whatever the switch says (BLKROSET): the switch is cleared in
# vain, set back, and nothing is written.
echo 0 >/sys/block/mmcblk3/force_ro
blockdev --setro /dev/mmcblk3
before=$(sd_copies)
run fw_setenv sd_switch refused
expect "SD card kept read-only: refused by name, nothing written, the switch set back" \
  "1|/dev/mmcblk3 stays read-only with its force_ro switch cleared|Error: can't write fw_env to flash|$before|1" \
  "$status|$(echo "$err" | paste -sd'|')|$(sd_copies)|$(cat /sys/block/mmcblk3/force_ro)"
blockdev --setrw /dev/mmcblk3
echo 0 >/sys/block/mmcblk3/force_ro
run fw_setenv host_check sd-card
expect "SD card: the value for the host is written" 0 "$status"

echo "# programming time on the SPI NOR (figures for docs/target.md, not checks)"
uptime_s() { cut -d' ' -f1 /proc/uptime; }
# timed LABEL COMMAND...: prints the command's wall time.
timed() {
  label=$1
  shift
  start=$(uptime_s)
  "$@" >/dev/null 2>&1
  timed_status=$?
  echo "# time $label: $(awk "BEGIN { print $(uptime_s) - $start }") s (status $timed_status)"
}
big=$(head -c 7000 /dev/zero | tr '\0' x)
for range in "0x40000 0x2000 0x1000 0x10" "0x60000 0x2000 0x1000 0x2"; do
  config "/dev/mtd0 $range"
  timed "8 KiB image at $range, first write" fw_setenv bootdelay 1
  timed "8 KiB image at $range, a small change" fw_setenv bootdelay 2
  timed "8 KiB image at $range, a 7000-byte value" fw_setenv big "$big"
  timed "8 KiB image at $range, with that value" fw_setenv bootdelay 3
done

echo "# UBI volumes on nandsim"
# nandsim afresh (the scenarios above wrote raw NAND), UBI attached to it.
rmmod nandsim
insmod /lib/modules/nandsim.ko $(cat /etc/nandsim.params)
insmod /lib/modules/ubi.ko mtd=1
expect "UBI: logical erase blocks of 126 KiB" 129024 "$(cat /sys/class/ubi/ubi0/eraseblock_size)"
volume() { fw_env_target_check make-volume "$@"; }
one=$(volume one 1f800)
first=$(volume first 1f800)
second=$(volume second 1f800)
big=$(volume big 3f000)
fixed=$(volume fixed 1f800 static)
scratch=$(volume scratch 3f000)
fw_env_target_check probe-ubi "$scratch" "$fixed" || failures=$((failures + 1))

config "$one 0x0 0x4000 0x4000"
run fw_printenv
expect "one UBI volume, blank: the default environment with its warning" "0/$default_environment/$bad_crc_warning" \
  "$status/$out/$err"
run fw_setenv ubi one-volume
expect "one UBI volume: fw_setenv succeeds" 0 "$status"
expect "one UBI volume: the copy is in the volume" "crc ok|ubi=one-volume" "$(image "$one" 0 4000 1 | sed -n '1p;$p' | paste -sd'|')"
run fw_printenv --status
expect "one UBI volume: --status names the kind and how it is changed" \
  "copy 0: UBI volume (atomic LEB change) $one offset 0x0: CRC good
current: copy 0
next change written to: copy 0 ($one offset 0x0)" "$out"
fw_env_target_check api || failures=$((failures + 1))

config "$first 0x0 0x4000 0x4000" "$second 0x0 0x4000 0x4000"
copy_rounds "two UBI volumes" "$first" 0 "$second" 0 4000
fw_env_target_check api || failures=$((failures + 1))
run fw_setenv ubi two-volumes
current_volume=$first other_volume=$second
[ "$(copy_state "$first" 0 4000)" = "crc ok flag 1" ] || { current_volume=$second other_volume=$first; }
# A power cut, or a writer killed, in an update of the other copy's volume.
fw_env_target_check interrupt-update "$other_volume"
run fw_printenv -n ubi
expect "two UBI volumes, one update cut short: the other copy is used" "0/two-volumes/" "$status/$out/$err"
expect "two UBI volumes, one update cut short: --status says so" "CRC bad, flag 255, the volume's last update was interrupted" \
  "$(fw_printenv --status | grep "^copy .* $other_volume offset" | sed 's/^[^:]*: [^:]*: //')"
run fw_setenv ubi repaired
expect "two UBI volumes: the next change rewrites the cut volume" "0/0/repaired" \
  "$status/$(cat "/sys/class/ubi/$(basename "$other_volume")/upd_marker")/$(value_in "$other_volume" 0 4000 2 ubi)"

config "$big 0x0 0x20000 0x20000"
run fw_setenv ubi big
expect "a copy over two logical erase blocks: fw_setenv succeeds" 0 "$status"
run fw_printenv --status
expect "a copy over two logical erase blocks: changed by a whole-volume update" \
  "copy 0: UBI volume (whole-volume update) $big offset 0x0: CRC good" "$(echo "$out" | head -n1)"
fw_env_target_check interrupt-update "$big"
run fw_printenv -n ubi
expect "one UBI volume, its update cut short: the default environment" "1//$bad_crc_warning
## Error: \"ubi\" not defined" "$status/$out/$err"

config "$fixed 0x0 0x4000 0x4000"
run fw_printenv
expect "a static UBI volume: refused by name" \
  "1//$fixed is a static UBI volume, which is only written whole: the environment needs a dynamic one" \
  "$status/$out/$err"
config "$one 0x0 0x20000 0x20000"
run fw_setenv ubi small
expect "a UBI volume too small: refused with both sizes" \
  "1/$one is a UBI volume of 129024 bytes, too small for the image of 131072 bytes at offset 0x0" "$status/$err"
config "$first 0x0 0x4000 0x4000" "$first 0x8000 0x4000 0x4000"
run fw_setenv ubi one
expect "two copies in one UBI volume: refused" \
  "1|/etc/fw_env.config:2: device $first: both copies lie in one UBI volume, and an update of the whole volume would wipe the other copy: give each copy a volume of its own|Cannot parse config file: Invalid argument" \
  "$status|$(echo "$err" | paste -sd'|')"

echo "# $failures failed"
[ "$failures" -eq 0 ]
