# Cross build for the controller: 32-bit ARM, hard-float, Linux.
#
#   cmake --preset armhf            (Debian's cross compiler and multiarch libraries)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#         -DARMHF_TOOLCHAIN_PREFIX=/opt/bsp/bin/arm-linux-gnueabihf- \
#         -DARMHF_SYSROOT=/opt/bsp/sysroot ...   (a vendor toolchain)
#
# With Debian's packages there is no sysroot: the armhf copies of zlib, GTest
# and benchmark live beside the host ones in /usr/lib/arm-linux-gnueabihf, and
# CMAKE_LIBRARY_ARCHITECTURE is what makes find_package pick them. Restricting
# the search to a find root (the ONLY modes) would hide them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TOOLCHAIN_PREFIX "arm-linux-gnueabihf-" CACHE STRING
  "Prefix of the cross compilers (may include a directory)")
set(ARMHF_SYSROOT "" CACHE PATH
  "Sysroot of a vendor toolchain (empty: Debian multiarch, no sysroot)")
# try_compile projects read this file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_TOOLCHAIN_PREFIX ARMHF_SYSROOT)

set(CMAKE_C_COMPILER "${ARMHF_TOOLCHAIN_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${ARMHF_TOOLCHAIN_PREFIX}g++")
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes every std::map iterator passed by value because its ARM calling
# convention changed in GCC 7.1; nothing here links against code that old.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

if(ARMHF_SYSROOT)
  set(CMAKE_SYSROOT "${ARMHF_SYSROOT}")
endif()
# Build tools (ninja, the emulator) are host programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Test programs run through qemu-arm: at build time for GoogleTest discovery
# and under ctest. The wrapper selects a real core and settings the armhf
# sanitizer runtime needs under emulation.
find_program(ARMHF_QEMU qemu-arm)
if(ARMHF_QEMU)
  set(ARMHF_QEMU_LD_PREFIX "/usr/arm-linux-gnueabihf" CACHE PATH
    "Directory qemu-arm takes the armhf dynamic loader and libraries from")
  if(ARMHF_SYSROOT)
    set(ARMHF_QEMU_LD_PREFIX "${ARMHF_SYSROOT}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/armhf-emulator.sh;${ARMHF_QEMU};${ARMHF_QEMU_LD_PREFIX}")
endif()
