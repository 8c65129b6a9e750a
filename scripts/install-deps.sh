#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need:
# the host toolchain, the armhf cross toolchain with armhf copies of the
# libraries (tests run under qemu-arm), and the emulated ARM board that runs
# the environment store on the kernel's MTD drivers.
# Runs as root, or through sudo when not root.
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

export DEBIAN_FRONTEND=noninteractive
# Must precede the update so that the armhf package lists are fetched.
as_root dpkg --add-architecture armhf
as_root apt-get update -q
as_root apt-get install -y -q --no-install-recommends "${packages[@]}"
