#!/usr/bin/env bash
# Runs the environment store's concurrency checks (concurrency.sh) on the
# emulated board:
#   run-concurrency.sh CHECK_PROGRAM FW_PRINTENV FW_SETENV
# with the three armhf programs of the armhf build.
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
"$here/run-vm.sh" "$work/payload"
