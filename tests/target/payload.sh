# Sourced by the host scripts that run the environment store on the emulated
# board (bash).
#
#   require_emulators
#       exits 77 (ctest's "skipped") unless qemu-system-arm and qemu-arm are
#       installed.
#   make_payload DIR GUEST_SCRIPT PROGRAM...
#       fills DIR for run-vm.sh: GUEST_SCRIPT as run.sh, guest-setup.sh
#       beside it, the armhf programs in bin/ (links copied as links) and
#       the shared libraries they need, with the dynamic loader, in lib/.
#   vm_logs NAME
#       prints the directory that keeps the board's whole console of each
#       boot of the test NAME (run-vm.sh --log), build/vm-logs/NAME, made
#       empty.
#   report_progress TEXT
#       says what the test is doing now, for the heartbeat of
#       scripts/test.sh: one line "STARTED|TEXT" into the file named by
#       TEST_PROGRESS (nothing when it is unset), STARTED the test's start
#       in seconds since the epoch.

require_emulators() {
  local tool
  for tool in qemu-system-arm qemu-arm; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
}

payload_sources=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
progress_started=$(date +%s)

vm_logs() {
  local dir=$payload_sources/../../build/vm-logs/$1
  rm -rf "$dir" && mkdir -p "$dir" && (cd "$dir" && pwd)
}

report_progress() {
  [ -z "${TEST_PROGRESS:-}" ] || echo "$progress_started|$*" >>"$TEST_PROGRESS"
}

make_payload() {
  local dir=$1 guest_script=$2
  shift 2
  mkdir -p "$dir/bin" "$dir/lib"
  cp "$guest_script" "$dir/run.sh"
  cp "$payload_sources/guest-setup.sh" "$dir/"
  # -P: fw_setenv stays a link to the tool program, as installed.
  cp -P "$@" "$dir/bin/"
  bundle_libraries "$dir/lib" "$dir"/bin/*
}

# Copies the armhf libraries the given programs need, and theirs in turn,
# from the cross toolchain's multiarch directories into LIB_DIR.
bundle_libraries() {
  local lib_dir=$1 file needed dir
  local libdirs=(/usr/arm-linux-gnueabihf/lib /usr/lib/arm-linux-gnueabihf /lib/arm-linux-gnueabihf)
  shift
  for file in "$@"; do
    for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
                  $(readelf -l "$file" | sed -n 's/.*interpreter: .*\/\([^/]*\)\]/\1/p'); do
      [ -e "$lib_dir/$needed" ] && continue
      for dir in "${libdirs[@]}"; do
        if [ -e "$dir/$needed" ]; then
          cp -L "$dir/$needed" "$lib_dir/$needed"
          bundle_libraries "$lib_dir" "$lib_dir/$needed"
          continue 2
        fi
      done
      echo "payload: $needed (needed by $(basename "$file")) not found" >&2
      exit 2
    done
  done
}
