# Runs in the guest as /payload/run.sh (busybox sh), after the MTD drivers
# are loaded: /dev/mtd0 is the board's SPI NOR, /dev/mtd1 nandsim's NAND.
# Prints "ok - ..." or "not ok - ..." per check; exits non-zero when any
# check failed.
failures=0
ok() { echo "ok - $*"; }
not_ok() { echo "not ok - $*"; failures=$((failures + 1)); }
# expect DESCRIPTION EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1: expected '$2', got '$3'"; fi
}
mtd_attr() { cat "/sys/class/mtd/$1/$2" 2>/dev/null; }

echo "# devices"
cat /proc/mtd
expect "mtd0 is NOR" nor "$(mtd_attr mtd0 type)"
expect "mtd0 has 4 KiB erase blocks" 4096 "$(mtd_attr mtd0 erasesize)"
expect "mtd0 is 2 MiB" 2097152 "$(mtd_attr mtd0 size)"
expect "mtd1 is NAND" nand "$(mtd_attr mtd1 type)"
expect "mtd1 has 128 KiB erase blocks" 131072 "$(mtd_attr mtd1 erasesize)"
expect "mtd1 has 2 KiB pages" 2048 "$(mtd_attr mtd1 writesize)"
expect "mtd1 has its three bad blocks" 3 "$(mtd_attr mtd1 bad_blocks)"

echo "# $failures failed"
[ "$failures" -eq 0 ]
