#!/usr/bin/env bash
# The controller preset: configuring refuses to go on without
# IPMI_UTIL_LIBRARY or with one that names no file; with a platform library
# (a fake built here with the cross compiler) it builds, and installs only
# what belongs on the device or in its SDK, with both provider libraries
# linked against that library and one tool program, fw_setenv a link to it,
# that needs the C library and zlib alone (neither libstdc++ nor libgcc_s, nor
# the math library, whose loading costs each command about a millisecond on
# the controller), every program and library stripped; with
# FW_ENV_TOOLS_STATIC the tool program needs no shared library at all and
# nothing of the C library's name service. Programs cross-linked against
# the install tree as docs/provider.md says, through pkg-config and through
# find_package, link and run.
set -euo pipefail
cd "$(dirname "$0")/../.."

cross=${ARMHF_TOOLCHAIN_PREFIX:-arm-linux-gnueabihf-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build

# Configure must fail, saying message (CMake wraps long lines: compare the
# text with its line breaks as blanks).
expect_refusal() {
  local message=$1
  shift
  if cmake --preset controller -B "$build" "$@" >"$work/configure.log" 2>&1; then
    echo "controller configure succeeded, expected: $message" >&2
    exit 1
  fi
  if ! tr -s ' \n' '  ' <"$work/configure.log" | grep -qF "$message"; then
    cat "$work/configure.log" >&2
    echo "expected: $message" >&2
    exit 1
  fi
  rm -rf "$build"
}
expect_refusal "IPMI_UTIL_LIBRARY is required for a controller build"
expect_refusal "IPMI_UTIL_LIBRARY: no such file: $work/missing.so" \
  "-DIPMI_UTIL_LIBRARY=$work/missing.so"

# The platform library's six functions, doing nothing.
cat >"$work/ipmi_util_fake.c" <<'EOF'
int GlobalParaInit(void) { return 0; }
int GlobalParaFin(void) { return 0; }
int UtilSelGetCurrentNumberRecord(void) { return 0; }
int UtilNvramSelGetEntry(void *entry, unsigned int index) { (void)entry; (void)index; return -1; }
int UtilChannelAccessAble(void) { return 0; }
int console_log(const char *format, ...) { (void)format; return 0; }
EOF
# As in a vendor's sysroot: the file under its soname, the linker's name a
# link to it, in a directory of the platform's own.
platform=$work/platform
mkdir "$platform"
"${cross}gcc" -shared -fPIC -Wl,-soname,libipmiutil-fake.so.1 \
  -o "$platform/libipmiutil-fake.so.1" "$work/ipmi_util_fake.c"
ln -s libipmiutil-fake.so.1 "$platform/libipmiutil-fake.so"

cmake --preset controller -B "$build" "-DIPMI_UTIL_LIBRARY=$platform/libipmiutil-fake.so" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cmake --install "$build" --prefix "$work/device" >/dev/null

(cd "$work/device" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
LC_ALL=C sort >"$work/expected" <<'EOF'
bin/fw_printenv
bin/fw_setenv
include/cmpiIPMI_LogRecordProvider/cmpi/cmpidt.h
include/cmpiIPMI_LogRecordProvider/cmpi/cmpift.h
include/fw_env.h
include/provider_api.h
lib/cmake/cmpiIPMI_LogRecordProvider/cmpiIPMI_LogRecordProviderConfig.cmake
lib/cmake/cmpiIPMI_LogRecordProvider/cmpiIPMI_LogRecordProviderConfigVersion.cmake
lib/cmake/cmpiIPMI_LogRecordProvider/cmpiIPMI_LogRecordProviderTargets-relwithdebinfo.cmake
lib/cmake/cmpiIPMI_LogRecordProvider/cmpiIPMI_LogRecordProviderTargets.cmake
lib/libcmpiIPMI_LogRecordProvider.so
lib/libcmpiIPMI_LogRecordProvider.so.1
lib/libcmpiIPMI_LogRecordProvider.so.1.0.0
lib/libcmpiIPMI_RecordLogProvider.so
lib/libcmpiIPMI_RecordLogProvider.so.1
lib/libcmpiIPMI_RecordLogProvider.so.1.0.0
lib/pkgconfig/cmpiIPMI_LogRecordProvider.pc
share/cmpiIPMI_LogRecordProvider/IPMI_LogRecord.mof
share/cmpiIPMI_LogRecordProvider/IPMI_LogRecordProvider-registration.mof
share/cmpiIPMI_LogRecordProvider/IPMI_LogRecordProvider.reg
share/cmpiIPMI_LogRecordProvider/IPMI_LogManagesRecord.mof
share/cmpiIPMI_LogRecordProvider/IPMI_RecordLog.mof
share/cmpiIPMI_LogRecordProvider/IPMI_RecordLogProvider-registration.mof
share/cmpiIPMI_LogRecordProvider/IPMI_RecordLogProvider.reg
share/man/man1/fw_printenv.1
share/man/man1/fw_setenv.1
EOF
if ! diff -u "$work/expected" "$work/installed"; then
  echo "the controller install tree holds other files than expected" >&2
  exit 1
fi

needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
fail() { echo "$*" >&2; exit 1; }
# The controller preset installs stripped (INSTALL_STRIPPED).
expect_stripped() {
  local file
  for file in "$@"; do
    if readelf -S "$file" | grep -qE ' \.(debug_[a-z]+|symtab) '; then
      fail "$file is installed with its debug information or symbol table"
    fi
  done
}

for provider in libcmpiIPMI_LogRecordProvider libcmpiIPMI_RecordLogProvider; do
  needed=$(needed_of "$work/device/lib/$provider.so.1.0.0")
  if ! grep -qx libipmiutil-fake.so.1 <<<"$needed" || grep -q ipmi-standin <<<"$needed"; then
    fail "the controller's $provider needs: $needed"
  fi
done

tool=$work/device/bin/fw_printenv
[ "$(readlink "$work/device/bin/fw_setenv")" = fw_printenv ] || fail "bin/fw_setenv is no link to fw_printenv"
needed=$(needed_of "$tool" | sort | tr '\n' ' ')
if [ "$needed" != "ld-linux-armhf.so.3 libc.so.6 libz.so.1 " ]; then
  fail "the controller's tool program needs: $needed(only the C library and zlib belong there)"
fi

expect_stripped "$work/device/lib/libcmpiIPMI_LogRecordProvider.so.1.0.0" \
  "$work/device/lib/libcmpiIPMI_RecordLogProvider.so.1.0.0" "$tool"

# A program for the controller built against the install tree, as the
# staging tree of an SDK: through pkg-config with the platform library's
# directory shown to the cross linker, and through find_package, whose
# package shows it by itself. Both run under qemu-arm with the three
# libraries, the provider and the platform library alone on the path.
export PKG_CONFIG_PATH=$work/device/lib/pkgconfig
consumer_source=tests/install/consumer
# shellcheck disable=SC2046  # the flags are words
"${cross}gcc" -Wall -Wextra -Werror -o "$work/consumer-pkg-config" "$consumer_source/consumer.c" \
  $(pkg-config --cflags --libs cmpiIPMI_LogRecordProvider) "-Wl,-rpath-link,$platform"
cmake -S "$consumer_source" -B "$work/consumer-cmake" -G Ninja \
  "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/armhf-toolchain.cmake" "-DCMAKE_PREFIX_PATH=$work/device" >/dev/null
cmake --build "$work/consumer-cmake" >"$work/consumer-cmake.log" 2>&1 ||
  fail "the find_package consumer does not cross-link: $(grep -m3 -E 'error|undefined' "$work/consumer-cmake.log")"
ld_prefix=/usr/arm-linux-gnueabihf
for consumer in "$work/consumer-pkg-config" "$work/consumer-cmake/consumer"; do
  needed=$(needed_of "$consumer" | sort | tr '\n' ' ')
  [ "$needed" = "libc.so.6 libcmpiIPMI_LogRecordProvider.so.1 " ] || fail "$consumer needs: $needed"
  printed=$(QEMU_CPU=cortex-a7 qemu-arm -L "$ld_prefix" \
    -E "LD_LIBRARY_PATH=$ld_prefix/lib:$work/device/lib:$platform" "$consumer") || fail "$consumer failed"
  [ "$printed" = "20231114221320.000000+800" ] || fail "$consumer printed '$printed'"
done

# The fully static tool program: the same build, reconfigured.
cmake "$build" -DFW_ENV_TOOLS_STATIC=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cmake --install "$build" --prefix "$work/static" >/dev/null
tool=$work/static/bin/fw_printenv
[ "$(readlink "$work/static/bin/fw_setenv")" = fw_printenv ] || fail "static: bin/fw_setenv is no link to fw_printenv"
if readelf -d "$tool" | grep -q NEEDED || readelf -l "$tool" | grep -q 'program interpreter'; then
  fail "the fully static tool program needs: $(needed_of "$tool") $(readelf -l "$tool" | grep interpreter)"
fi
if "${cross}nm" "$build/tools/fw_printenv" | grep -qE ' _?_nss_'; then
  fail "the fully static tool program holds the C library's name service"
fi
expect_stripped "$tool"
echo "controller install tree as expected: $(wc -l <"$work/installed") files, stripped, both providers linked" \
  "against the platform library, one tool program needing only the C library and zlib, fully static on" \
  "request; programs cross-linked against it through pkg-config and find_package run"
