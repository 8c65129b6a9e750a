#!/usr/bin/env bash
# Installs what is needed, builds the default preset and runs the host demos.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default

build=build/default

# --- Log-record provider -------------------------------------------------
# The host object-manager stand-in loads the provider libraries as a CIM
# object manager does and serves the project's sample SEL through the IPMI
# stand-in library.
demo=("$build/standins/cimom_demo/cimom-demo" --sel standins/ipmi_standin/sample.sel)

echo "== IPMI_LogRecord instance names =="
"${demo[@]}" names
echo
echo "== IPMI_LogRecord instances =="
"${demo[@]}" instances
echo
echo "== IPMI_LogRecord instance with RecordId 65534 =="
"${demo[@]}" get 65534

# The walk a client following the Record Log profile makes: the log, its
# records over IPMI_LogManagesRecord, and from one record back to the log.
echo
echo "== IPMI_RecordLog: the SEL as one log =="
"${demo[@]}" log
echo
echo "== IPMI_LogManagesRecord: the log's records (first two of nine) =="
"${demo[@]}" associators | awk '/^instance of/ { n++ } n <= 2'
echo
echo "== IPMI_LogManagesRecord: the reference from record 258 to the log =="
"${demo[@]}" references 258

# --- Boot-loader environment -----------------------------------------------
# The environment commands on two erased NOR flash images in a temporary
# directory (the configuration names the images relative to it), as on a
# board with two redundant copies.
tools=$(cd "$build/tools" && pwd)
envdir=$(mktemp -d)
trap 'rm -rf "$envdir"' EXIT
(
  cd "$envdir"
  head -c 16384 /dev/zero | tr '\0' '\377' > env0.img
  cp env0.img env1.img
  printf '# image      offset size  erase-block\nenv0.img     0      2000  2000\nenv1.img     0      2000  2000\n' > fw_env.config
  env_tool() { "$tools/$1" --config=fw_env.config --image=nor "${@:2}"; }

  echo
  echo "== fw_printenv on blank flash: the default environment =="
  env_tool fw_printenv 2>&1
  echo
  echo "== fw_setenv bootdelay 5; fw_setenv bootcmd run boot_flash =="
  env_tool fw_setenv bootdelay 5
  env_tool fw_setenv bootcmd run boot_flash
  env_tool fw_printenv
  echo
  echo "== fw_printenv -n bootdelay =="
  env_tool fw_printenv -n bootdelay
)
