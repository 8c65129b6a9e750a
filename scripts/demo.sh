#!/usr/bin/env bash
# Installs what is needed, builds the default preset and runs the host demos.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default

build=build/default

# --- Log-record provider -------------------------------------------------
# The host object-manager stand-in loads the provider library as a CIM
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
