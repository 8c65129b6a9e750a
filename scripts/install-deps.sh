#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need:
# the host toolchain, the armhf cross toolchain with armhf copies of the
# libraries (tests run under qemu-arm), and the emulated ARM board that runs
# the environment store on the kernel's MTD drivers.
# Runs as root, or through sudo when not root. When another package manager
# (an unattended upgrade, another install) holds apt's or dpkg's lock, it
# waits up to 10 minutes for it instead of failing at once.
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  cmake ninja-build g++ pkg-config zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev binutils valgrind
  # the style check: formatting and naming
  clang-format clang-tidy
  # armhf cross build; the armhf dev packages are Multi-Arch: same
  g++-arm-linux-gnueabihf gcc-arm-linux-gnueabihf
  zlib1g-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf
  qemu-user
  # emulated board: qemu, depmod for the kernel's modules, cpio for the initramfs
  qemu-system-arm kmod cpio
)

lock_timeout=600

# apt-get waits for dpkg's lock with DPkg::Lock::Timeout, which covers an
# install; an update takes only the package lists' lock, for which apt has
# no wait: it is tried again while another update holds it.
update() {
  local log deadline=$((SECONDS + lock_timeout))
  log=$(mktemp)
  # Untranslated, so that the lock's message is known.
  until as_root env LC_ALL=C apt-get -q update 2>&1 | tee "$log"; do
    if ! grep -q 'Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$log"
      return 1
    fi
    echo "install-deps: another package manager holds the package lists; waiting" >&2
    sleep 5
  done
  rm -f "$log"
}

export DEBIAN_FRONTEND=noninteractive
# Must precede the update so that the armhf package lists are fetched. It
# takes no lock: it only adds a line to dpkg's list of architectures.
as_root dpkg --add-architecture armhf
update
as_root apt-get -q -o DPkg::Lock::Timeout="$lock_timeout" install -y --no-install-recommends "${packages[@]}"
