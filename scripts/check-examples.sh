#!/usr/bin/env bash
# Runs the shell examples of the documents (every tracked Markdown file and
# man page) as a reader would after a build of the default preset, and
# fails when one exits otherwise than its document says or prints other
# than the output the document shows.
#
#   scripts/check-examples.sh [FILE...]
#
# A marker line stands right before each example (README.md says how to
# write them):
#   <!-- example -->                   runs, exit status 0
#   <!-- example: exit N -->           runs, exit status N
#   <!-- example: skipped, REASON -->  not run; REASON is printed
#   <!-- example: output -->           before a block of its own: what the
#                                      example before it prints, standard
#                                      output and standard error together
#   <!-- example setup                 lines up to "-->": commands that
#   ...                                prepare the next examples, not shown
#   -->
# In a man page the marker is a comment line (.\" example: ...) before .nf.
# A fenced block marked sh, bash or shell, and a .nf block of a man page's
# EXAMPLES, must carry a marker.
#
# The examples of one document run in order, each in a bash of its own
# (errexit, pipefail) in the document's scratch directory, which holds
# links to every top-level entry of the repository and to each of its
# builds in build/, so that paths from the repository's top work and new
# files and builds stay in scratch.
# HOME is a directory in scratch, PATH has build/default/tools first (the
# commands as after `export PATH=$PWD/build/default/tools:$PATH`), the
# locale is C and nothing else of the caller's environment is passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -x build/default/tools/fw_printenv ] || {
  echo "check-examples: build the default preset first (cmake --preset default && cmake --build --preset default)" >&2
  exit 2
}

if [ $# -gt 0 ]; then
  documents=("$@")
else
  mapfile -t documents < <(git ls-files '*.md' '*.[1-8]')
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Cuts the documents into numbered examples in $work/items: N.meta holds
# "KIND|FILE|LINE|ARGUMENT" (KIND run, skipped or setup; ARGUMENT the exit
# status or the reason), N.body the commands, N.expected the output shown.
# Stops with a message on a marker without its block or a shell block
# without its marker.
mkdir "$work/items"
awk -v items="$work/items" '
  function fail(message) {
    printf "check-examples: %s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 1
  }
  function roff(text) {
    gsub(/\\f[BIRP]/, "", text); gsub(/\\\(aq/, "\047", text); gsub(/\\\(dq/, "\"", text)
    gsub(/\\-/, "-", text); gsub(/\\e/, "\\", text); gsub(/\\\\/, "\\", text)
    return text
  }
  # The marker text after "example": "" for a plain <!-- example -->.
  function parse_marker(text) {
    if (text == "") { kind = "run"; argument = 0; return }
    if (text ~ /^: exit [0-9]+$/) { kind = "run"; argument = substr(text, 8); return }
    if (text ~ /^: skipped, ./) { kind = "skipped"; argument = substr(text, 12); return }
    if (text == ": output") { kind = "output"; argument = ""; return }
    fail("unknown example marker: example" text)
  }
  # Opens the file the block marked kind goes to.
  function begin_block() {
    if (kind == "ignored") { target = "/dev/null"; return }
    if (kind == "output") {
      if (last_run == "" || last_run_file != FILENAME || (last_run in has_output))
        fail("an output block that follows no example of its own")
      has_output[last_run] = 1
      target = items "/" last_run ".expected"
    } else {
      number = sprintf("%05d", ++count)
      printf "%s|%s|%d|%s\n", kind, FILENAME, FNR, argument > (items "/" number ".meta")
      close(items "/" number ".meta")
      target = items "/" number ".body"
      if (kind == "run") { last_run = number; last_run_file = FILENAME }
    }
    printf "" > target
  }
  # A fence line closes the block when it is the opening fence character
  # repeated at least as often, after the same indent.
  function closes_block(text) {
    if (substr(text, 1, length(indent)) != indent) return 0
    text = substr(text, length(indent) + 1)
    sub(/[ \t]+$/, "", text)
    if (length(text) < fence_length) return 0
    gsub(fence_char, "", text)
    return text == ""
  }
  function end_of_file() {
    if (pending) fail("example marker at the end of the file")
    if (in_block || in_setup) fail("a block that is not closed")
  }
  FNR == 1 {
    if (NR > 1) end_of_file()
    pending = 0; in_block = 0; in_setup = 0; section = ""; man = FILENAME ~ /\.[1-8]$/
  }

  in_setup {
    if ($0 == "-->") { in_setup = 0; close(target) } else print > target
    next
  }
  in_block {
    if (man ? $0 == ".fi" : closes_block($0)) { in_block = 0; close(target); next }
    line = $0
    if (man) line = roff(line)
    else if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1)
    print line > target
    next
  }
  pending && !man && $0 !~ /^ *(```|~~~)/ { fail("example marker not followed by a fenced block") }
  pending && man && $0 != ".nf" { fail("example marker not followed by .nf") }

  !man && /^ *<!-- example setup$/ { kind = "setup"; argument = ""; begin_block(); in_setup = 1; next }
  !man && /^ *<!-- example(: .*)? -->$/ {
    text = $0; sub(/^ *<!-- example/, "", text); sub(/ -->$/, "", text)
    parse_marker(text); pending = 1; next
  }
  man && /^\.\\" example/ {
    text = $0; sub(/^\.\\" example/, "", text)
    parse_marker(text); pending = 1; next
  }

  !man && /^ *(```|~~~)/ {
    indent = $0; sub(/[`~].*/, "", indent)
    rest = substr($0, length(indent) + 1)
    fence_char = substr(rest, 1, 1)
    info = rest; gsub(fence_char, "", info)
    fence_length = length(rest) - length(info)
    sub(/^[ \t]+/, "", info); sub(/[ \t].*/, "", info)
    if (!pending && (info == "sh" || info == "bash" || info == "shell"))
      fail("a shell example without an example marker")
    if (!pending) kind = "ignored"
    begin_block(); pending = 0; in_block = 1; next
  }
  man && /^\.SH / { section = $0 }
  man && $0 == ".nf" {
    if (!pending && section == ".SH EXAMPLES") fail("an example without an example marker")
    if (!pending) kind = "ignored"
    begin_block(); pending = 0; in_block = 1; next
  }
  END { if (!failed) end_of_file() }
' "${documents[@]}"

# scratch_for FILE: the document's scratch directory, made on first use.
scratch_for() {
  local dir=$work/scratch/${1//\//_} entry
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir/home" "$dir/build"
    for entry in "$root"/* "$root"/.[!.]*; do
      case $(basename "$entry") in .git | build) continue ;; esac
      [ -e "$entry" ] && ln -s "$entry" "$dir/"
    done
    # The repository's builds one by one: a build an example makes stays
    # in scratch.
    for entry in "$root"/build/*; do ln -s "$entry" "$dir/build/"; done
  fi
  echo "$dir"
}

# run_block BODY SCRATCH OUTPUT: the exit status of BODY as an example.
run_block() {
  local status=0
  (cd "$2" && timeout 600 env -i HOME="$2/home" PATH="$root/build/default/tools:/usr/local/bin:/usr/bin:/bin" \
    LC_ALL=C TERM=dumb bash -e -o pipefail "$1" </dev/null >"$3" 2>&1) || status=$?
  return "$status"
}

failures=0
for meta in "$work/items"/*.meta; do
  [ -e "$meta" ] || continue
  item=${meta%.meta}
  IFS='|' read -r kind file line argument <"$meta"
  where="$file:$line"
  if [ "$kind" = skipped ]; then
    echo "skipped $where: $argument"
    continue
  fi
  scratch=$(scratch_for "$file")
  status=0
  run_block "$item.body" "$scratch" "$item.out" || status=$?
  if [ "$kind" = setup ]; then
    if [ "$status" -ne 0 ]; then
      echo "FAILED  $where: the setup exited with $status:"
      sed 's/^/    /' "$item.out"
      failures=$((failures + 1))
    fi
    continue
  fi
  if [ "$status" -ne "$argument" ]; then
    echo "FAILED  $where: exit status $status, the document says $argument; it printed:"
    sed 's/^/    /' "$item.out"
    failures=$((failures + 1))
  elif [ -e "$item.expected" ] && ! diff -u --label "as the document shows" --label "as printed" \
    "$item.expected" "$item.out" >"$item.diff"; then
    echo "FAILED  $where: the output differs from the document's:"
    sed 's/^/    /' "$item.diff"
    failures=$((failures + 1))
  else
    echo "ok      $where"
  fi
done
if [ "$failures" -ne 0 ]; then
  echo "check-examples: $failures examples do not do what their documents say" >&2
  exit 1
fi
echo "check-examples: every example run does what its document says"
