#!/usr/bin/env bash
# Runs the environment store's scenarios on the emulated board:
#   run-scenarios.sh
# Stages the guest payload (scenarios.sh as run.sh), boots the board with a
# blank NOR backing file and returns the scenarios' exit status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v qemu-system-arm >/dev/null; then
  echo "skipped: qemu-system-arm is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/payload"
cp "$here/scenarios.sh" "$work/payload/run.sh"

"$here/run-vm.sh" --nor "$work/nor.img" "$work/payload"
