#!/usr/bin/env bash
# Runs the environment store's concurrency checks (concurrency.sh) on the
# emulated board:
#   run-concurrency.sh CHECK_PROGRAM FW_PRINTENV FW_SETENV
# with the three armhf programs of the armhf build. The board's whole
# console stays in build/vm-logs/concurrency.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 3 ]; then
  echo "usage: $0 CHECK_PROGRAM FW_PRINTENV FW_SETENV" >&2
  exit 2
fi
. "$here/payload.sh"
require_emulators

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_payload "$work/payload" "$here/concurrency.sh" "$@"
truncate -s 4M "$work/sd.img"
report_progress "concurrency: 6 layouts of 5 rounds of 8 processes, in one boot"
"$here/run-vm.sh" --sd "$work/sd.img" --timeout 400 --log "$(vm_logs concurrency)/boot.log" "$work/payload"
