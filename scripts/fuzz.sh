#!/usr/bin/env bash
# Builds the environment store's libFuzzer targets with clang and the
# address and undefined-behaviour sanitizers (a project of its own under
# fuzz/), then runs each target for FUZZ_SECONDS (default 30) starting from
# its corpus in fuzz/corpus/<target>. Each target's whole output goes to
# fuzz_<target>.log in the build directory (FUZZ_BUILD_DIR, default
# build/fuzz); the terminal gets libFuzzer's closing summary. Any crash or
# sanitizer report fails the script, printing the end of the log; the
# input that caused it is left in the build directory.
#
#   scripts/fuzz.sh            run every target
#   scripts/fuzz.sh --update   also merge the new inputs that widen coverage
#                              into fuzz/corpus/<target> (to be committed)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
update=false
if [ "${1:-}" = "--update" ]; then update=true; fi
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DSANITIZERS=address;undefined" \
  -DPROJECT_WARNINGS_AS_ERRORS=ON
cmake --build "$build"

found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# fuzz LOG ARGUMENTS...: runs the target with its output into LOG; on a
# failure prints the end of it and stops.
fuzz() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $(basename "$1") failed; its whole output: $log" >&2
    exit 1
  fi
}
for target in config variables; do
  echo "== fuzz_$target, ${seconds}s =="
  mkdir -p "$found/$target"
  log=$build/fuzz_$target.log
  : >"$log"
  # The operations print listings and messages: keep them off the terminal.
  fuzz "$log" "$build/fuzz_$target" -max_total_time="$seconds" -close_fd_mask=3 \
    -artifact_prefix="$build/" "$found/$target" "fuzz/corpus/$target"
  # libFuzzer's closing lines: the coverage and corpus reached, the runs made.
  grep -E '^#[0-9]+[[:space:]]+DONE |^Done [0-9]+ runs' "$log" || true
  if $update; then
    fuzz "$log" "$build/fuzz_$target" -merge=1 -close_fd_mask=3 "fuzz/corpus/$target" "$found/$target"
    grep -E '^MERGE-OUTER: [0-9]+ new files' "$log" || true
  fi
  echo "(its whole output: $log)"
done
