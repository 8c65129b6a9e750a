#!/usr/bin/env bash
# Runs the environment store's scenarios on the emulated board, then checks
# on the host what the guest left in the NOR and SD card backing files:
#   run-scenarios.sh CHECK_PROGRAM FW_PRINTENV FW_SETENV
# The three armhf programs come from the armhf build: the check program is
# static, the commands bring their shared libraries into the guest. A second
# boot on the same backing files then runs after-reboot.sh. The board's whole
# console of each boot stays in build/vm-logs/scenarios (or
# scenarios-static, with the fully static tool program).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 3 ]; then
  echo "usage: $0 CHECK_PROGRAM FW_PRINTENV FW_SETENV" >&2
  exit 2
fi
. "$here/payload.sh"
require_emulators
check=$1

name="scenarios" linkage="as configured"
readelf -d "$2" | grep -q NEEDED || name="scenarios-static" linkage="fully static"
logs=$(vm_logs "$name")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
make_payload "$payload" "$here/scenarios.sh" "$@"

report_progress "scenarios, the tool program $linkage: boot 1/2"
# A card of 4 MiB, blank as cards come (zeros).
truncate -s 4M "$work/sd.img"
status=0
"$here/run-vm.sh" --nor "$work/nor.img" --sd "$work/sd.img" --log "$logs/boot-1.log" "$payload" || status=$?
[ "$status" -eq 0 ] || exit "$status"

echo "# host: the NOR backing file"
failures=0
expect() { # DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
image() { QEMU_CPU=cortex-a7 qemu-arm "$check" image "$work/nor.img" "$@" || true; }
expect "one copy at 0: good CRC, the guest's last value" "crc ok|host_check=one-nor-copy" \
  "$(image 0 1000 1 | sed -n '1p;$p' | paste -sd'|')"
expect "copy 0 at 0x10000: active, written in round 4" "crc ok|flag 1|round=4" \
  "$(image 10000 1000 2 | sed -n '1,2p;$p' | paste -sd'|')"
expect "copy 1 at 0x20000: obsolete, written in round 3" "crc ok|flag 0|round=3" \
  "$(image 20000 1000 2 | sed -n '1,2p;$p' | paste -sd'|')"
echo "# host: the SD card's backing file"
sd_copy() { QEMU_CPU=cortex-a7 qemu-arm "$check" image "$work/sd.img" "$1" 4000 2 | sed -n '1,2p;$p' | paste -sd'|' || true; }
sd_copies=$(for at in 3f8000 3fc000; do sd_copy "$at"; done)
expect "the SD card's active copy holds the guest's last value" "crc ok|flag 1|host_check=sd-card" \
  "$(echo "$sd_copies" | grep '|flag 1|')"
expect "the SD card's other copy is valid and obsolete" 1 "$(echo "$sd_copies" | grep -c '^crc ok|flag 0|')"

echo "# host: a second boot on the same backing files"
report_progress "scenarios, the tool program $linkage: boot 2/2"
cp "$here/after-reboot.sh" "$payload/after-reboot.sh"
"$here/run-vm.sh" --nor "$work/nor.img" --sd "$work/sd.img" --log "$logs/boot-2.log" "$payload" || failures=$((failures + 1))
[ "$failures" -eq 0 ] || { echo "# the board's whole console of each boot: $logs"; exit 1; }
