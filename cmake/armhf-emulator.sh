#!/bin/sh
# Runs one armhf program under qemu-user:
#   armhf-emulator.sh QEMU_ARM LD_PREFIX PROGRAM [ARGS...]
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR, so that GoogleTest
# discovery at build time and every ctest run get the same settings.
qemu=$1 ld_prefix=$2
shift 2
# qemu's default "max" core accepts instructions no controller has.
export QEMU_CPU="${QEMU_CPU:-cortex-a7}"
# LeakSanitizer cannot stop the world under qemu-user; the later setting wins.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The dynamic loader comes from LD_PREFIX; the C library must be its own
# copy too. Without the search path the loader takes libc from the host's
# multiarch directory (another build of glibc), and the first thread a
# program starts crashes.
exec "$qemu" -L "$ld_prefix" -E "LD_LIBRARY_PATH=$ld_prefix/lib" "$@"
