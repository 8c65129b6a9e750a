#!/usr/bin/env bash
# Checks the project's one style over every tracked C and C++ source:
# formatting by .clang-format, names by .clang-tidy (its naming rules only).
#
#   scripts/check-style.sh BUILD_DIR
#
# BUILD_DIR is a configured host build (its compile_commands.json tells
# clang-tidy how each file is compiled). Prints what is off and exits 1
# then; otherwise ends with one line saying what it checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check-style.sh BUILD_DIR}

status=0
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check-style: formatting differs from .clang-format (clang-format -i FILE... mends it)" >&2
  status=1
fi

# The fuzz targets build only with clang's fuzzer runtime, the board's
# programs only for armhf: the host build names every other source file.
mapfile -t units < <(git ls-files '*.cpp' | grep -v -e '^fuzz/' -e '^tests/target/')
if ! run-clang-tidy -p "$build" -quiet "${units[@]}" >"$build/check-style.log" 2>&1; then
  grep -E 'error:' "$build/check-style.log" >&2 || cat "$build/check-style.log" >&2
  echo "check-style: names off the rules of .clang-tidy" >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "check-style: ${#sources[@]} files laid out as .clang-format says," \
    "${#units[@]} units named as .clang-tidy says"
fi
exit $status
