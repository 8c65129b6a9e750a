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
if ! command -v qemu-system-arm >/dev/null; then
  echo "skipped: qemu-system-arm is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make-payload.sh" "$here/concurrency.sh" "$work/payload" "$@"
"$here/run-vm.sh" "$work/payload"
