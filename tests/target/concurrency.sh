# Runs in the guest as /payload/run.sh (busybox sh), after the MTD drivers
# are loaded: many processes at once on one environment, on the board's SPI
# NOR (/dev/mtd0), on nandsim's NAND, on the SD card (/dev/mmcblk3) and on
# UBI volumes over nandsim, as scripts and services use it on a
# controller. Every change that reported success must be there afterwards,
# no reader may see a copy being rewritten (with one copy it would get the
# default environment and its warning), a process holding the devices'
# lock makes a writer wait, then give up with its message, also through a
# second node of the device, and children forked in the middle of a call
# neither hang nor keep the lock.
# Prints "ok - ..." or "not ok - ..." per check, "# ..." for the figures;
# exits non-zero when any check failed.
. /payload/guest-setup.sh
# The checksum of every configured copy's reserved range.
copies_digest() {
  while read -r device offset image_size erase_size erase_blocks; do
    # An offset counting back from a block device's end.
    case $offset in -*) offset=$(($(blockdev --getsize64 "$device") + offset)) ;; esac
    dd if="$device" bs=512 skip=$((offset / 512)) count=$((erase_size * ${erase_blocks:-1} / 512)) 2>/dev/null
  done </etc/fw_env.config | md5sum | cut -d' ' -f1
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }

# The processes of one round, each in the background, all writing their
# results to $round_dir/NAME.ok (every change that reported success, as
# "name=value") and NAME.err (what went wrong), readers to NAME.out.
writer_processes=6
changes_per_round=16
# tool_writer NAME CONFIG: two changes through fw_setenv, NAME_1=1 and
# NAME_2=2, with the configuration file CONFIG.
tool_writer() {
  for change in 1 2; do
    fw_setenv --config="$2" "$1_$change" "$change" && echo "$1_$change=$change"
  done >"$round_dir/$1.ok" 2>"$round_dir/$1.err"
}
# exported_writer NAME THREADS: two changes per thread through the exported
# functions, NAME_T_1=1 and NAME_T_2=2, each read back with fw_getenv.
exported_writer() {
  fw_env_target_check hammer "$1" 2 "$2" >"$round_dir/$1.ok" 2>"$round_dir/$1.err"
}
# reader NAME CONFIG: fw_printenv of the variable every round leaves alone,
# with the configuration file CONFIG, again and again until the round's
# writers are done; a reading that fails (as it does on the default
# environment) leaves "exit STATUS".
reader() {
  while :; do
    fw_printenv --config="$2" seeded || echo "exit $?"
    [ -e "$round_dir/written" ] && break
  done >"$round_dir/$1.out" 2>"$round_dir/$1.err"
}

# hammer LABEL ROUNDS: ROUNDS rounds of eight processes at once on the
# environment /etc/fw_env.config describes: three fw_setenv processes, two
# processes calling the exported functions, one with three threads calling
# them, and two fw_printenv readers. One writer and one reader name the
# copies in the other order: the devices are locked in one order all the
# same. Then every change that reported success must be in the environment.
hammer() {
  label=$1
  rounds=$2
  config=/etc/fw_env.config
  reversed=/etc/fw_env.reversed
  tac "$config" >"$reversed"
  dir=/tmp/concurrency/$label
  rm -rf "$dir"
  # The first change finds blank flash (and warns of it); every reader
  # after it has a valid copy.
  run fw_setenv seeded yes
  expect "$label: the first change" 0 "$status"
  start=$(uptime_s)
  round=1
  while [ "$round" -le "$rounds" ]; do
    round_dir=$dir/$round
    mkdir -p "$round_dir"
    writers=
    readers=
    tool_writer "t1_$round" "$config" & writers="$writers $!"
    reader r1 "$config" & readers="$readers $!"
    exported_writer "e1_$round" 1 & writers="$writers $!"
    tool_writer "t2_$round" "$reversed" & writers="$writers $!"
    exported_writer "m_$round" 3 & writers="$writers $!"
    reader r2 "$reversed" & readers="$readers $!"
    tool_writer "t3_$round" "$config" & writers="$writers $!"
    exported_writer "e2_$round" 1 & writers="$writers $!"
    wait $writers
    touch "$round_dir/written"
    wait $readers
    expect "$label, round $round: no process reported a failure" "" "$(cat "$round_dir"/*.err)"
    expect "$label, round $round: $changes_per_round changes reported success" "$changes_per_round" \
      "$(cat "$round_dir"/*.ok | wc -l)"
    expect "$label, round $round: the readers saw the valid copy every time" "" \
      "$(grep -hvx seeded=yes "$round_dir"/r?.out)"
    round=$((round + 1))
  done
  readings=$(cat "$dir"/*/r?.out | wc -l)
  elapsed=$(awk "BEGIN { print $(uptime_s) - $start }")

  run fw_printenv
  expect "$label: the environment is read at the end" "0/" "$status/$err"
  echo "$out" >"$dir/final"
  kept=0
  lost=0
  for change in $(cat "$dir"/*/*.ok); do
    if grep -qxF "$change" "$dir/final"; then
      kept=$((kept + 1))
    else
      lost=$((lost + 1))
      echo "# $label: lost $change"
    fi
  done
  expect "$label: every change that reported success is kept" "$((rounds * changes_per_round)) kept, 0 lost" \
    "$kept kept, $lost lost"
  echo "# figures $label: $rounds rounds of 8 processes ($writer_processes writing, 2 reading), $kept kept, $lost lost, $readings readings, $elapsed s"
}

# hold_lock DEVICE MODE: another process takes DEVICE's lock in MODE
# (shared or exclusive) and keeps it until release_lock. Whatever starts in
# the background meanwhile must close descriptor 3 (3>&-), or the holder
# never sees the end of its input.
hold_lock() {
  rm -f /tmp/release /tmp/held
  mkfifo /tmp/release
  fw_env_target_check hold-lock "$1" "$2" </tmp/release >/tmp/held &
  holder=$!
  exec 3>/tmp/release
  tries=0
  until grep -q held /tmp/held || [ $tries -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  expect "$1 locked ($2) by another process" held "$(cat /tmp/held)"
}
release_lock() {
  exec 3>&-
  wait "$holder"
}

# held_lock DEVICE: the lock on DEVICE, one of the configured devices, held
# by another process: exclusively, every command gives up after its
# --lock-timeout, writing nothing, and writers with the default bound (a
# command and the exported fw_setenv) wait and go on once the lock is
# released; shared, readers go on and writers give up.
held_lock() {
  timed_out="Timed out after 500 ms waiting for the lock on $1: another process is using the environment"
  hold_lock "$1" exclusive
  before=$(copies_digest)
  run fw_setenv --lock-timeout=0.5 late 1
  expect "$1 held: fw_setenv gives up with its message" "1//$timed_out" "$status/$out/$err"
  run fw_printenv --lock-timeout=0.5
  expect "$1 held: fw_printenv gives up with its message" "1//$timed_out" "$status/$out/$err"
  fw_setenv late 2 >/tmp/waiting.out 2>/tmp/waiting.err 3>&- &
  waiting=$!
  fw_env_target_check hammer late_exported 1 >/tmp/waiting_exported.out 2>/tmp/waiting_exported.err 3>&- &
  waiting_exported=$!
  sleep 1
  expect "$1 held: fw_setenv and the exported fw_setenv are still waiting after 1 s" "yes yes" \
    "$(for pid in $waiting $waiting_exported; do kill -0 "$pid" 2>/dev/null && echo yes || echo no; done | tr '\n' ' ' | sed 's/ $//')"
  expect "$1 held: nothing was written" "$before" "$(copies_digest)"
  release_lock
  wait "$waiting"
  waited=$?
  wait "$waiting_exported"
  waited_exported=$?
  expect "$1 released: the waiting fw_setenv succeeds" "0/" "$waited/$(cat /tmp/waiting.err)"
  expect "$1 released: the waiting exported fw_setenv succeeds" "0/late_exported_0_1=1/" \
    "$waited_exported/$(cat /tmp/waiting_exported.out)/$(cat /tmp/waiting_exported.err)"
  run fw_printenv -n late
  expect "$1 released: the change of fw_setenv is read back" "0/2/" "$status/$out/$err"

  hold_lock "$1" shared
  run fw_printenv --lock-timeout=0.5 -n late
  expect "$1 shared with a reader: fw_printenv goes on" "0/2/" "$status/$out/$err"
  run fw_setenv --lock-timeout=0.5 late 3
  expect "$1 shared with a reader: fw_setenv gives up" "1//$timed_out" "$status/$out/$err"
  release_lock
}

# second_node DEVICE: a second node of DEVICE, one of the configured
# devices (the same device number, as a container's or a chroot's /dev has
# it), shares the device's lock: a change through it waits for the lock
# held through DEVICE.
second_node() {
  node=/tmp/second-$(basename "$1")
  rm -f "$node"
  type=c
  [ -b "$1" ] && type=b
  mknod "$node" "$type" $((0x$(stat -c %t "$1"))) $((0x$(stat -c %T "$1")))
  sed "s|^$1 |$node |" /etc/fw_env.config >/etc/fw_env.second
  hold_lock "$1" exclusive
  run fw_setenv --config=/etc/fw_env.second --lock-timeout=0.5 second_node 1
  expect "$node, a second node of $1, held: fw_setenv gives up" \
    "1//Timed out after 500 ms waiting for the lock on $node: another process is using the environment" \
    "$status/$out/$err"
  release_lock
  run fw_setenv --config=/etc/fw_env.second second_node 2
  expect "$node released: fw_setenv through the second node" "0/" "$status/$err"
  run fw_printenv -n second_node
  expect "$node released: the change is read through $1" "0/2/" "$status/$out/$err"
}

# forked DEVICE: children forked while a thread of their parent is inside
# the exported functions, as object managers fork workers without exec.
forked() {
  fw_env_target_check fork-safety "$1" 3 || failures=$((failures + 1))
}

echo "# two copies on the SPI NOR"
config "/dev/mtd0 0x100000 0x2000 0x1000 0x2" "/dev/mtd0 0x120000 0x2000 0x1000 0x2"
hammer "two NOR copies" 5
held_lock /dev/mtd0
second_node /dev/mtd0
forked /dev/mtd0

echo "# one copy on the SPI NOR"
config "/dev/mtd0 0x140000 0x2000 0x1000 0x2"
hammer "one NOR copy" 5

echo "# two copies on two NAND partitions, bad block 3 inside the first copy's range"
# nandsim again, as three MTD devices: erase blocks 0-7, 8-15 and the rest.
rmmod nandsim
insmod /lib/modules/nandsim.ko $(cat /etc/nandsim.params) parts=8,8
expect "nandsim as three partitions" "mtd1 mtd2 mtd3" "$(sed -n 's/^\(mtd[1-9]\):.*/\1/p' /proc/mtd | tr '\n' ' ' | sed 's/ $//')"
config "/dev/mtd1 0x60000 0x4000 0x20000 2" "/dev/mtd2 0x0 0x4000 0x20000 1"
hammer "two NAND copies" 5
held_lock /dev/mtd2
forked /dev/mtd2

echo "# two copies on the SD card, counted back from its end"
wait_for /dev/mmcblk3
config "/dev/mmcblk3 -0x8000 0x4000 0x4000" "/dev/mmcblk3 -0x4000 0x4000 0x4000"
hammer "two SD card copies" 5
held_lock /dev/mmcblk3
second_node /dev/mmcblk3
forked /dev/mmcblk3

echo "# UBI volumes on nandsim"
# A volume takes one writer at a time and refuses its changes while
# another descriptor has it open: a child keeping one would fail them.
rmmod nandsim
insmod /lib/modules/nandsim.ko $(cat /etc/nandsim.params)
insmod /lib/modules/ubi.ko mtd=1
first=$(fw_env_target_check make-volume first 1f800)
second=$(fw_env_target_check make-volume second 1f800)
one=$(fw_env_target_check make-volume one 1f800)
config "$first 0x0 0x4000 0x4000" "$second 0x0 0x4000 0x4000"
hammer "two UBI volumes" 5
held_lock "$second"
forked "$first"
config "$one 0x0 0x4000 0x4000"
hammer "one UBI volume" 5

echo "# $failures failed"
[ "$failures" -eq 0 ]
