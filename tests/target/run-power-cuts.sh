#!/usr/bin/env bash
# Power cuts on the emulated board: for each layout of copies on the SPI NOR
# or the SD card, boots a series on one backing file. Each boot but the last loops over
# fw_setenv until the host kills qemu (SIGKILL by its PID); the next boot on
# the same file reads what the store finds, then makes one change and starts
# its own loop. Checks after every cut:
# - two copies: the environment is the last change the guest reported done
#   ("old") or the one it was making ("new"), never the default;
# - one copy: old, new, or the default environment with its warning;
# - the next fw_setenv succeeds and is read back.
# Cuts on the NOR alternate between two triggers, each with a random delay:
# - on-erase: up to a few hundred microseconds after the first erase block
#   of a copy turns blank in the backing file, to land inside the erase;
# - after: a fraction of one change's duration after the loop started,
#   staggered over one and a half changes, to land anywhere, mostly inside
#   the write (under emulation an erase takes about a millisecond, the
#   write of the same range up to two seconds).
# On the SD card, which erases nothing, the cuts alternate between a few
# milliseconds after the first sectors of a copy change in the card's
# backing file (on-write: qemu writes them through as the guest syncs them)
# and a delay. The host decodes the backing file after each cut to tell
# where it landed.
#
#   run-power-cuts.sh [--cuts N] [--sd-cuts N] [--seed N] CHECK_PROGRAM TRIGGER FW_PRINTENV FW_SETENV
#
# --cuts (or POWER_CUTS) sets the cuts per NOR layout, default 4 (a short
# sweep), --sd-cuts (or SD_POWER_CUTS) those of the SD card's, default 30;
# --seed (or POWER_CUT_SEED) repeats a run's delays. The programs
# come from the armhf build: the check program and the trigger run on the
# host under qemu-arm, the commands in the guest with their libraries. The
# board's whole console of each boot stays in build/vm-logs/power-cuts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

nor_cuts=${POWER_CUTS:-4}
sd_cuts=${SD_POWER_CUTS:-30}
seed=${POWER_CUT_SEED:-$((RANDOM * 32768 + RANDOM))}
while [ $# -gt 4 ]; do
  case $1 in
    --cuts) nor_cuts=$2; shift 2 ;;
    --sd-cuts) sd_cuts=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 4 ] || ! [ "$nor_cuts" -ge 1 ] 2>/dev/null || ! [ "$sd_cuts" -ge 1 ] 2>/dev/null; then
  echo "usage: $0 [--cuts N] [--sd-cuts N] [--seed N] CHECK_PROGRAM TRIGGER FW_PRINTENV FW_SETENV" >&2
  exit 2
fi
. "$here/payload.sh"
require_emulators
check=$1
trigger=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload=$work/payload
make_payload "$payload" "$here/power-cut-guest.sh" "$@"
head -c 4096 /dev/zero | tr '\0' '\377' >"$work/blank-block"
# yes ends on the broken pipe.
(yes power-cut-marker || true) | head -c $((64 * 1024)) >"$work/marker"
echo "# seed $seed, $nor_cuts cuts per NOR layout, $sd_cuts on the SD card"
RANDOM=$seed
logs=$(vm_logs power-cuts)

# NAME|COPIES|ERASE_US|config lines, separated by ';'. On the NOR images are
# whole 4 KiB erase blocks; the copies lie away from the top of the chip,
# where MEMLOCK fails and protects nothing (docs/target.md). ERASE_US bounds
# the on-erase delays: how long the erase of one reserved range takes to
# reach the backing file once its first block has (measured: some 600 us
# for 16 blocks, 50 us for 4); "sd" for the SD card, which erases nothing.
layouts=(
  "one copy, 8 KiB image in a 64 KiB range|1|600|/dev/mtd0 0x100000 0x2000 0x1000 0x10"
  "two copies, 8 KiB images in 64 KiB ranges|2|600|/dev/mtd0 0x100000 0x2000 0x1000 0x10;/dev/mtd0 0x110000 0x2000 0x1000 0x10"
  "one copy, 16 KiB image over 4 erase blocks|1|50|/dev/mtd0 0x140000 0x4000 0x1000 4"
  "two copies, 16 KiB images over 4 erase blocks each|2|50|/dev/mtd0 0x140000 0x4000 0x1000 4;/dev/mtd0 0x150000 0x4000 0x1000 4"
  "SD card, two copies of 16 KiB at its end|2|sd|/dev/mmcblk3 -0x8000 0x4000 0x4000;/dev/mmcblk3 -0x4000 0x4000 0x4000"
)
sd_size=$((4 * 1024 * 1024))

host_image() { QEMU_CPU=cortex-a7 qemu-arm "$check" image "$@"; }

# The host fills the part of each reserved range that the image leaves
# unused with marker bytes before every boot, so that how far an erase or a
# write of the range got shows in every erase block; the store reads that
# part back and writes it again with the image, and never looks at it.
# mark_unused_blocks NOR OFFSET SIZE BLOCKS
mark_unused_blocks() {
  local nor=$1 offset=$(($2)) size=$(($3)) blocks=$(($4))
  local unused=$((blocks * 4096 - size))
  [ "$unused" -gt 0 ] || return 0
  head -c "$unused" "$work/marker" | dd of="$nor" bs=4096 seek=$(((offset + size) / 4096)) conv=notrunc status=none
}

# range_state NOR OFFSET SIZE BLOCKS COPIES: where a cut left one copy's
# reserved range, from which of its erase blocks are blank (E) or not (D),
# and the image's CRC.
range_state() {
  local nor=$1 offset=$(($2)) size=$(($3)) blocks=$(($4)) copies=$5 pattern="" at crc=bad
  for ((at = offset; at < offset + blocks * 4096; at += 4096)); do
    if cmp -s -n 4096 -i "$at:0" "$nor" "$work/blank-block"; then pattern+=E; else pattern+=D; fi
  done
  host_image "$nor" "$(printf %x "$offset")" "$(printf %x "$size")" "$copies" >/dev/null && crc=ok
  if [[ $pattern =~ ^D+$ && $crc = ok ]]; then echo intact
  elif [[ $pattern =~ ^D+$ ]]; then echo in-write # its last erase block
  elif [[ $pattern =~ ^E+D+$ ]]; then echo in-erase
  elif [[ $pattern =~ ^E+$ ]]; then echo erased
  elif [[ $pattern =~ ^D+E+$ && $crc = ok ]]; then echo in-write-image-complete
  elif [[ $pattern =~ ^D+E+$ ]]; then echo in-write
  else echo "unexpected-$pattern"
  fi
}

# sd_state COPIES: where a cut left the SD card's copies: a copy that does
# not hold its CRC was being written (its sectors tear in write order), two
# valid copies both flagged active were between the new copy and the old
# copy's flag.
sd_state() {
  local row offset size flags="" crc=ok decoded
  for row in "${rows[@]}"; do
    read -r _ offset size _ <<<"$row"
    decoded=$(host_image "$sd" "$(printf %x $((sd_size + offset)))" "$(printf %x "$size")" "$1") || crc=bad
    flags+=" $(echo "$decoded" | sed -n 's/^flag //p')"
  done
  if [ "$crc" = bad ]; then echo in-write
  elif [ "$flags" = " 1 1" ]; then echo before-the-flag
  else echo intact
  fi
}

# console_field KEY: the fields of the last "@@KEY ...@@" line of the boot.
console_field() { sed -n "s/^@@$1 \(.*\)@@\$/\1/p" "$work/out" | tail -n1; }

failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }

# found_outcome COPIES: old, new, default or wrong, from the boot's FOUND
# line, the last change the boot before reported done and the one after it.
found_outcome() {
  local status warned value
  read -r status warned value <<<"$(console_field FOUND)" || true
  if [ "$status" = 0 ] && [ -n "$value" ] && [ "$value" = "$last" ]; then echo old
  elif [ "$status" = 0 ] && [ -n "$value" ] && [ "$value" = "$interrupted" ]; then echo new
  elif [ -z "$value" ] && [ "$warned" = yes ] && [ "$1" -eq 1 ]; then echo default
  else echo wrong
  fi
}

# cut_phase COPIES: where the cut left the ranges; at most one copy is
# being changed, the others are intact.
cut_phase() {
  [ "$erase_us" != sd ] || { sd_state "$1"; return; }
  local row offset size blocks state phase=intact
  for row in "${rows[@]}"; do
    read -r _ offset size _ blocks <<<"$row"
    state=$(range_state "$nor" "$offset" "$size" "$blocks" "$1")
    [ "$state" = intact ] || phase=$state
  done
  echo "$phase"
}

# trigger_for BOOT: the trigger's arguments for this boot's cut, in $how
# and $trigger_args. Even boots cut on the erase (on the SD card on the
# first write, within some milliseconds: a card's write of 16 KiB), odd
# ones after a delay.
trigger_for() {
  if (($1 % 2 == 0)) && [ "$erase_us" = sd ]; then
    local delay=$((RANDOM % 2000))
    how="on-write +$delay us"
    trigger_args=(on-write "$delay" "$sd" "${watched[@]}")
  elif (($1 % 2 == 0)); then
    local delay=$((RANDOM % erase_us))
    how="on-erase +$delay us"
    trigger_args=(on-erase "$delay" "$nor" "${watched[@]}")
  else
    # Stratified: the k-th of these cuts falls in the k-th slice of one
    # and a half changes.
    local fraction
    fraction=$(awk -v k=$(($1 / 2)) -v n=$((cuts / 2)) -v u="$RANDOM" \
      'BEGIN { printf "%.4f", 1.5 * (k + u / 32768) / n }')
    how="after $fraction changes"
    trigger_args=(after "$fraction")
  fi
}

summary=()
cuts_made=0
total_cuts=$((4 * nor_cuts + sd_cuts))
for layout_number in "${!layouts[@]}"; do
  IFS='|' read -r name copies erase_us lines <<<"${layouts[layout_number]}"
  cuts=$nor_cuts
  [ "$erase_us" != sd ] || cuts=$sd_cuts
  config=${lines//;/$'\n'}
  mapfile -t rows <<<"$config"
  watched=()
  for row in "${rows[@]}"; do
    read -r _ offset size _ _ <<<"$row"
    # The first erase block of each copy; on the card its first 4 KiB,
    # counted from its end.
    [ "$erase_us" != sd ] || offset=$((sd_size + offset))
    watched+=("$(printf '%x:1000' "$((offset))")")
  done
  # A variable that fills the image (the copies of a layout have one size)
  # but its last KiB, so that every erase block of an intact image holds data.
  fill=$((size - 1024))

  # Blank, as run-vm.sh would make it, but before the trigger watches it;
  # a card as cards come, zeros.
  nor=$work/nor.img
  head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' '\377' >"$nor"
  sd=$work/sd.img
  rm -f "$sd" && truncate -s "$sd_size" "$sd"
  sd_option=()
  [ "$erase_us" != sd ] || sd_option=(--sd "$sd")
  echo "# $name"
  declare -A outcomes=([old]=0 [new]=0 [default]=0 [wrong]=0)
  declare -A phases=([in-erase]=0 [erased]=0 [in-write]=0 [in-write-image-complete]=0 [intact]=0 [before-the-flag]=0)
  next_failures=0
  for ((boot = 0; boot <= cuts; boot++)); do
    loop=yes
    [ "$boot" -lt "$cuts" ] || loop=no
    printf 'config=%q\nboot=%d\nloop=%s\nfill=%d\n' "$config" "$boot" "$loop" "$fill" >"$payload/cut.env"
    if [ "$erase_us" != sd ]; then
      for row in "${rows[@]}"; do
        read -r _ offset size _ blocks <<<"$row"
        mark_unused_blocks "$nor" "$offset" "$size" "$blocks"
      done
    fi
    rm -f "$work/pid" "$work/console"
    report_progress "power cuts: $cuts_made/$total_cuts cuts"
    "$here/run-vm.sh" --nor "$nor" "${sd_option[@]}" --console "$work/console" --pid-file "$work/pid" \
      --log "$logs/layout-$((layout_number + 1))-boot-$boot.log" "$payload" >"$work/out" 2>&1 &
    vm=$!
    trigger_status=0
    if [ "$loop" = yes ]; then
      trigger_for "$boot"
      QEMU_CPU=cortex-a7 qemu-arm "$trigger" "$work/pid" "$work/console" "${trigger_args[@]}" ||
        trigger_status=$?
      # A trigger that failed leaves qemu to the guest's own bound.
      [ "$trigger_status" -le 1 ] || kill -KILL "$(cat "$work/pid")" 2>/dev/null || true
    fi
    vm_status=0
    wait "$vm" || vm_status=$?

    if [ "$boot" -eq 0 ]; then
      [ "$(console_field FOUND)" = "1 yes " ] ||
        fail "blank flash: expected the default with its warning, got '$(console_field FOUND)'"
    else
      outcome=$(found_outcome "$copies")
      outcomes[$outcome]=$((outcomes[$outcome] + 1))
      line="cut $boot ($cut_how; $phase): found '$(console_field FOUND)' ($outcome; last done '$last')"
      if [ "$outcome" = wrong ]; then fail "$line"; else echo "ok - $line"; fi
    fi
    if [ "$(console_field NEXT)" != "0 b$boot-next" ]; then
      fail "boot $boot: the first fw_setenv gave '$(console_field NEXT)'"
      next_failures=$((next_failures + 1))
    fi
    [ -z "$(console_field LOOP-FAILED)" ] || fail "boot $boot: a change of the loop failed: $(console_field LOOP-FAILED)"

    if [ "$loop" = no ]; then
      [ "$vm_status" -eq 0 ] || { fail "last boot: status $vm_status"; tail -n 20 "$work/out"; }
      continue
    fi
    if [ "$vm_status" -ne 137 ] || [ "$trigger_status" -ne 0 ]; then
      fail "boot $boot: no power cut (qemu status $vm_status, trigger status $trigger_status)"
      tail -n 20 "$work/out"
      break
    fi
    cuts_made=$((cuts_made + 1))
    done_count=$(grep -c '^@@DONE ' "$work/out" || true)
    if [ "$done_count" -gt 0 ]; then last=$(console_field DONE); else last=b$boot-next; fi
    interrupted=b$boot-$((done_count + 1))
    cut_how=$how
    phase=$(cut_phase "$copies")
    if [ -n "${phases[$phase]+set}" ]; then
      phases[$phase]=$((phases[$phase] + 1))
    else
      fail "cut $((boot + 1)) ($how): a range left as $phase"
    fi
  done
  line="$name: $cuts cuts; found ${outcomes[old]} old, ${outcomes[new]} new, ${outcomes[default]} default, ${outcomes[wrong]} wrong"
  if [ "$erase_us" = sd ]; then
    line+="; cut inside the new copy's write ${phases[in-write]}, before the old copy's flag ${phases[before-the-flag]}"
    line+=", outside both ${phases[intact]}"
  else
    line+="; cut inside the erase ${phases[in-erase]}, after it ${phases[erased]}, inside the write ${phases[in-write]}"
    line+=" (${phases[in-write-image-complete]} more with the image complete), outside both ${phases[intact]}"
  fi
  line+="; next fw_setenv failed $next_failures"
  summary+=("$line")
  unset outcomes phases
done

echo "# summary (seed $seed)"
printf '# %s\n' "${summary[@]}"
echo "# $failures failed"
[ "$failures" -eq 0 ] || { echo "# the board's whole console of each boot: $logs"; exit 1; }
