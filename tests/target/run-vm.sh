#!/usr/bin/env bash
# Runs a payload on an emulated i.MX6Q sabrelite board with Debian's armhf
# kernel, which gives real MTD devices: the board's SPI NOR as /dev/mtd0
# (backed by a host file) and a simulated NAND chip from nandsim; with
# --sd, an SD card as the block device /dev/mmcblk3.
#
#   run-vm.sh [--nor FILE] [--sd FILE] [--timeout SECONDS] [--nandsim PARAMS]
#             [--console FILE] [--log FILE] [--pid-file FILE] PAYLOAD_DIR
#
# PAYLOAD_DIR is copied to /payload in the guest and /payload/run.sh runs
# there after the MTD drivers are loaded; its exit status is the script's.
# At the end the console is printed without the kernel's own lines (its
# notes on the emulated board's missing parts read like errors and are
# not) and qemu's warnings, unless the payload failed or gave no result:
# then all of it. --log names a file that keeps all of it either way.
# --console names a file that receives the console as the guest writes it.
# --pid-file names a file where qemu
# writes its PID, for a caller that cuts the board's power with SIGKILL; a
# guest ended that way ends the script with status 137 after its console.
# --nor names the 2 MiB NOR backing file (created blank, all 0xFF, when
# missing), so the host can seed it before the run and inspect it after.
# nandsim is loaded with PARAMS (default: a 64 MiB chip, 128 KiB erase
# blocks, 2 KiB pages, erase blocks 3, 7 and 100 bad); the payload may
# reload /lib/modules/nandsim.ko with other parameters, and may load
# /lib/modules/ubi.ko (UBI, attached with its mtd= parameter).
# --sd names the SD card's backing file (its size a power of 2, which qemu
# requires), which keeps what the guest wrote and synced: the card's
# drivers are loaded too, and the card probes while the payload starts (it
# polls for /dev/mmcblk3).
#
# The kernel, its modules and busybox are fetched with apt-get once per
# machine and kept, with the initramfs built from them, in TARGET_CACHE
# (default /var/cache/cmpiIPMI_LogRecordProvider/target when writable, else
# ~/.cache/cmpiIPMI_LogRecordProvider/target).
set -euo pipefail

nor=""
sd=""
console=""
log=""
pid_file=""
timeout_s=240
nandsim_params="first_id_byte=0x20 second_id_byte=0xa2 third_id_byte=0x00 fourth_id_byte=0x15 badblocks=3,7,100"
while [ $# -gt 1 ]; do
  case $1 in
    --nor) nor=$2; shift 2 ;;
    --sd) sd=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --nandsim) nandsim_params=$2; shift 2 ;;
    --console) console=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --pid-file) pid_file=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ ! -f "$1/run.sh" ]; then
  echo "usage: $0 [--nor FILE] [--sd FILE] [--timeout SECONDS] [--nandsim PARAMS] [--console FILE] [--log FILE] [--pid-file FILE] PAYLOAD_DIR" >&2
  echo "       (PAYLOAD_DIR must hold run.sh)" >&2
  exit 2
fi
payload=$1

die() { echo "run-vm: $*" >&2; exit 2; }
for tool in qemu-system-arm apt-get apt-cache dpkg-deb depmod cpio gzip; do
  command -v "$tool" >/dev/null || die "$tool not found (scripts/install-deps.sh installs it)"
done

if [ -z "${TARGET_CACHE:-}" ]; then
  TARGET_CACHE=/var/cache/cmpiIPMI_LogRecordProvider/target
  if ! mkdir -p "$TARGET_CACHE" 2>/dev/null || [ ! -w "$TARGET_CACHE" ]; then
    TARGET_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/cmpiIPMI_LogRecordProvider/target
  fi
fi
mkdir -p "$TARGET_CACHE"
cache=$(cd "$TARGET_CACHE" && pwd)

# The kernel package the metapackage currently depends on, e.g.
# linux-image-6.1.0-59-armmp; its version names the cached files.
kernel_pkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\).*/\1/p' | head -n1)
[ -n "$kernel_pkg" ] || die "no armhf kernel package known to apt (dpkg --add-architecture armhf; apt-get update)"
kver=${kernel_pkg#linux-image-}
kdir=$cache/$kernel_pkg
base_initrd=$cache/initrd-$kver.gz
modules=(gpio-mxc imx2_wdt spi-imx spi-nor nandsim)
# The SD card's host controller, loaded after gpio-mxc (the card detect is a
# GPIO: without it no card appears); UBI, which the payload loads.
sd_modules=(gpio-mxc sdhci-esdhc-imx imx2_wdt spi-imx spi-nor nandsim)

fetch() { # fetch PACKAGE DIR: download the armhf package once and unpack it into DIR
  local pkg=$1 dir=$2
  [ -e "$dir/.unpacked" ] && return
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$cache" && rm -f "${pkg}"_*.deb && apt-get download -q "$pkg:armhf" 2>&1 |
     grep -v 'unsandboxed as root' || true)
  local deb
  deb=$(ls "$cache/${pkg}"_*_armhf.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || die "apt-get download $pkg:armhf failed"
  dpkg-deb -x "$deb" "$dir"
  rm -f "$deb"
  touch "$dir/.unpacked"
}

# install_modules ROOT MODULE...: the modules flat in ROOT/lib/modules,
# loaded by init in the order of ROOT/etc/modules: each one's dependencies
# first (modules.dep lists them transitively, the deepest last). The
# initramfs has no modprobe.
install_modules() {
  local root=$1 dep=$kdir/lib/modules/$kver/modules.dep order=() m line path i
  shift
  for m in "$@"; do
    line=$(grep -E "(^|/)${m}\.ko:" "$dep") || die "module $m not in $kernel_pkg"
    read -r -a deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= 0; i--)); do order+=("${deps[i]}"); done
    order+=("${line%%:*}")
  done
  mkdir -p "$root/lib/modules" "$root/etc"
  : >"$root/etc/modules"
  for path in "${order[@]}"; do
    m=$(basename "$path")
    grep -qx "$m" "$root/etc/modules" && continue
    cp "$kdir/lib/modules/$kver/$path" "$root/lib/modules/$m"
    echo "$m" >>"$root/etc/modules"
  done
}

build_initramfs() {
  fetch "$kernel_pkg" "$kdir"
  fetch busybox-static "$cache/busybox-static"
  # The kernel package ships no modules.dep.
  [ -e "$kdir/lib/modules/$kver/modules.dep" ] || depmod -b "$kdir" "$kver"

  local root=$work/root
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,lib/modules,payload}
  cp "$cache/busybox-static/bin/busybox" "$root/bin/busybox"
  ln -s busybox "$root/bin/sh"

  install_modules "$root" "${modules[@]}"

  cat >"$root/init" <<'INIT'
#!/bin/sh
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec 0</dev/console 1>/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
for m in $(cat /etc/modules); do
  case $m in
    nandsim.ko) insmod /lib/modules/$m $(cat /etc/nandsim.params) ;;
    *) insmod /lib/modules/$m ;;
  esac || echo "init: insmod $m failed"
done
# spi-nor probes the flash asynchronously.
i=0
while ! grep -q '^mtd0:' /proc/mtd && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
cd /payload && sh ./run.sh
echo "@@TARGET-EXIT $?@@"
sync
reboot -f
INIT
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet --owner=0:0) | gzip -9 >"$base_initrd.tmp"
  mv "$base_initrd.tmp" "$base_initrd"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -e "$base_initrd" ]; then
  # A newer kernel replaces what an older one left in the cache.
  find "$cache" -mindepth 1 -maxdepth 1 \( -name 'linux-image-*' -o -name 'initrd-*.gz' \) \
    ! -name "$kernel_pkg" -exec rm -rf {} +
  build_initramfs
fi

# Per-run files go behind the prebuilt initramfs as an uncompressed cpio;
# the kernel only finds an archive appended at a 512-byte boundary.
mkdir -p "$work/stage/payload" "$work/stage/etc" "$work/stage/lib/modules"
cp -R "$payload"/. "$work/stage/payload/"
printf '%s\n' "$nandsim_params" >"$work/stage/etc/nandsim.params"
cp "$kdir/lib/modules/$kver/kernel/drivers/mtd/ubi/ubi.ko" "$work/stage/lib/modules/"
sd_drive=()
if [ -n "$sd" ]; then
  size=$(stat -c %s "$sd" 2>/dev/null) || die "$sd: no such SD card backing file"
  [ "$size" -gt 0 ] && [ $((size & (size - 1))) -eq 0 ] || die "$sd: an SD card's size must be a power of 2, not $size"
  # The later archive's /etc/modules replaces the prebuilt one.
  install_modules "$work/stage" "${sd_modules[@]}"
  sd_drive=(-drive if=none,id=sd0,format=raw,file="$sd" -device sd-card,drive=sd0)
fi
cp "$base_initrd" "$work/initrd"
truncate -s %512 "$work/initrd"
(cd "$work/stage" && find . -mindepth 1 | cpio -o -H newc --quiet --owner=0:0) >>"$work/initrd"

if [ -z "$nor" ]; then nor=$work/nor.img; fi
if [ ! -e "$nor" ]; then
  head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' '\377' >"$nor"
fi
[ "$(stat -c %s "$nor")" -eq $((2 * 1024 * 1024)) ] || die "$nor: the NOR backing file must be 2 MiB"

[ -n "$console" ] || console=$work/console
pid_option=()
[ -z "$pid_file" ] || pid_option=(-pidfile "$pid_file")

# The NOR model writes each sector erase and page program to the backing
# file as it happens, through the main loop's pool of I/O threads. With
# more than one thread, two consecutive erases can reach the file in the
# other order, and a power cut (qemu killed) can leave a state no chip
# is left in; one thread keeps the file a prefix of the chip's operations.
status=0
timeout --kill-after=10 "$timeout_s" qemu-system-arm -M sabrelite -smp 1 -m 512M "${pid_option[@]}" \
  -nographic -no-reboot -nodefaults -serial null -serial stdio \
  -kernel "$kdir/boot/vmlinuz-$kver" \
  -dtb "$kdir/usr/lib/linux-image-$kver/imx6q-sabrelite.dtb" \
  -initrd "$work/initrd" \
  -object main-loop,id=main-loop,thread-pool-max=1 \
  -drive if=mtd,format=raw,file="$nor" "${sd_drive[@]}" \
  -append "console=ttymxc1 quiet panic=-1" </dev/null >"$console" 2>&1 || status=$?

tr -d '\r' <"$console" >"$work/console.txt"
[ -z "$log" ] || cp "$work/console.txt" "$log"
# The kernel's lines carry its timestamp, "[    0.481428] ".
payload_lines() { grep -vE '^\[ *[0-9]+\.[0-9]+\] |^qemu-system-arm: warning: ' "$work/console.txt" || true; }
# timeout passes on the status of qemu killed by SIGKILL: 128 + 9.
if [ -n "$pid_file" ] && [ "$status" -eq 137 ]; then
  payload_lines
  echo "run-vm: qemu was killed (power cut)" >&2
  exit 137
fi
marker=$(sed -n 's/^@@TARGET-EXIT \([0-9]*\)@@$/\1/p' "$work/console.txt" | tail -n1)
if [ "$marker" = 0 ]; then
  payload_lines
  exit 0
fi
cat "$work/console.txt"
if [ -z "$marker" ]; then
  [ "$status" -eq 124 ] && die "the guest did not finish within $timeout_s s"
  die "the guest ended without reporting the payload's result (qemu status $status)"
fi
exit "$marker"
