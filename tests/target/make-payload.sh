#!/usr/bin/env bash
# Lays out a payload directory for run-vm.sh:
#   make-payload.sh SCRIPT PAYLOAD_DIR PROGRAM...
# SCRIPT becomes PAYLOAD_DIR/run.sh, the armhf PROGRAMs go to
# PAYLOAD_DIR/bin and the armhf libraries they need, theirs in turn and the
# dynamic loader to PAYLOAD_DIR/lib, taken from the cross toolchain's
# multiarch directories: the guest has no libraries of its own.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 SCRIPT PAYLOAD_DIR PROGRAM..." >&2
  exit 2
fi
script=$1 payload=$2
shift 2
mkdir -p "$payload/bin" "$payload/lib"
cp "$script" "$payload/run.sh"
cp "$@" "$payload/bin/"

libdirs=(/usr/arm-linux-gnueabihf/lib /usr/lib/arm-linux-gnueabihf /lib/arm-linux-gnueabihf)
bundle() {
  local file needed dir
  for file in "$@"; do
    for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
                  $(readelf -l "$file" | sed -n 's/.*interpreter: .*\/\([^/]*\)\]/\1/p'); do
      [ -e "$payload/lib/$needed" ] && continue
      for dir in "${libdirs[@]}"; do
        if [ -e "$dir/$needed" ]; then
          cp -L "$dir/$needed" "$payload/lib/$needed"
          bundle "$payload/lib/$needed"
          continue 2
        fi
      done
      echo "make-payload: $needed (needed by $(basename "$file")) not found" >&2
      exit 2
    done
  done
}
bundle "$payload"/bin/*
