#!/usr/bin/env bash
# The installed package as its users meet it: installed to a temporary
# prefix, then moved (so nothing may depend on the prefix given at
# configure or install time, nor on the build tree), then
#   - the files an object manager loads are there, the provider finding the
#     IPMI stand-in beside it through RUNPATH $ORIGIN, and the headers;
#   - a consumer built through pkg-config, as C and as C++, and one through
#     find_package run;
#   - the installed cimom-demo, started from elsewhere, loads the moved
#     providers (the records' and the log's) and serves the moved sample SEL
#     by default;
#   - the registration steps: a provider copied into a provider directory
#     loads only with the stand-in copied beside it, and serves a SEL only
#     where IPMI_STANDIN_SEL names one (the installed sample is not beside
#     the copy).
# Arguments: build directory, source directory, CMAKE_INSTALL_LIBDIR, C
# compiler, C++ compiler.
set -euo pipefail
build=$1 source=$2 libdir=$3 cc=$4 cxx=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix=$work/moved
lib=$prefix/$libdir

for file in libcmpiIPMI_LogRecordProvider.so libcmpiIPMI_LogRecordProvider.so.1 \
  libcmpiIPMI_RecordLogProvider.so libcmpiIPMI_RecordLogProvider.so.1 libipmi-standin.so.1; do
  [ -e "$lib/$file" ] || fail "$lib/$file is not installed"
done
for file in fw_env.h provider_api.h cmpiIPMI_LogRecordProvider/cmpi/cmpidt.h cmpiIPMI_LogRecordProvider/cmpi/cmpift.h; do
  [ -e "$prefix/include/$file" ] || fail "$prefix/include/$file is not installed"
done
for provider in libcmpiIPMI_LogRecordProvider.so libcmpiIPMI_RecordLogProvider.so; do
  runpath=$(readelf -d "$lib/$provider" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "$provider's RUNPATH is '$runpath', not \$ORIGIN"
done

cd "$work"

# pkg-config: paths relative to the .pc file, so they follow the move. A
# private prefix is not in the loader's path: the consumers carry it as
# their rpath, as docs/provider.md tells consumers to.
export PKG_CONFIG_PATH=$lib/pkgconfig
pc_prefix=$(realpath "$(pkg-config --variable=prefix cmpiIPMI_LogRecordProvider)")
[ "$pc_prefix" = "$(realpath "$prefix")" ] || fail "pkg-config prefix $pc_prefix"
pc_flags=$(pkg-config --cflags --libs cmpiIPMI_LogRecordProvider)
for language in c c++; do
  compiler=$cc
  [ "$language" = c ] || compiler=$cxx
  # shellcheck disable=SC2086  # the flags are words
  "$compiler" -Wall -Wextra -Werror -x "$language" -o "consumer-$language" \
    "$source/tests/install/consumer/consumer.c" $pc_flags "-Wl,-rpath,$lib"
  [ "$("./consumer-$language")" = "20231114221320.000000+800" ] ||
    fail "the pkg-config consumer in $language failed"
done

# find_package(cmpiIPMI_LogRecordProvider CONFIG) and its imported target.
cmake -S "$source/tests/install/consumer" -B consumer-cmake -G Ninja \
  "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_PREFIX_PATH=$prefix" >/dev/null
cmake --build consumer-cmake >/dev/null
[ "$(consumer-cmake/consumer)" = "20231114221320.000000+800" ] ||
  fail "the find_package consumer failed"

# The installed demo: the provider and the stand-in from the moved tree,
# loaded from another directory; its default SEL is the moved sample.
unset IPMI_STANDIN_SEL IPMI_STANDIN_CONSOLE
LD_DEBUG=files "$prefix/bin/cimom-demo" names >names.txt 2>loader.txt ||
  fail "the installed cimom-demo failed: $(grep -v 'file=\|^ *[0-9]*:\s*$' loader.txt)"
cmp -s names.txt "$source/standins/cimom_demo/testdata/names.txt" ||
  fail "the installed cimom-demo printed other names: $(cat names.txt)"
for loaded in libcmpiIPMI_LogRecordProvider.so.1 libipmi-standin.so.1; do
  grep -q "calling init: $lib/$loaded\$" loader.txt ||
    fail "$loaded was not loaded from $lib: $(grep "calling init: .*$loaded" loader.txt)"
done
LD_DEBUG=files "$prefix/bin/cimom-demo" log >log.txt 2>loader.txt ||
  fail "the installed cimom-demo's log failed: $(grep -v 'file=\|^ *[0-9]*:\s*$' loader.txt)"
cmp -s log.txt "$source/standins/cimom_demo/testdata/log.txt" ||
  fail "the installed cimom-demo printed another log: $(cat log.txt)"
grep -q "calling init: $lib/libcmpiIPMI_RecordLogProvider.so.1\$" loader.txt ||
  fail "the log's library was not loaded from $lib: $(grep 'calling init: .*RecordLog' loader.txt)"
# The unversioned names, as OpenPegasus loads them.
"$prefix/bin/cimom-demo" --provider "$lib/libcmpiIPMI_LogRecordProvider.so" get 65534 >get.txt
grep -q 'RecordId = "65534";' get.txt || fail "the unversioned library failed: $(cat get.txt)"
"$prefix/bin/cimom-demo" --log-provider "$lib/libcmpiIPMI_RecordLogProvider.so" associators 65534 >log-of.txt
cmp -s log-of.txt log.txt || fail "the unversioned log library failed: $(cat log-of.txt)"
# Registration as documented: the provider copied alone into an object
# manager's provider directory cannot load; copied with the stand-in it
# can, serving the SEL that IPMI_STANDIN_SEL names.
mkdir alone providers
cp -L "$lib/libcmpiIPMI_LogRecordProvider.so" alone/
if "$prefix/bin/cimom-demo" --provider alone/libcmpiIPMI_LogRecordProvider.so names 2>alone.txt; then
  fail "a provider without the stand-in beside it loaded"
fi
grep -q 'libipmi-standin.so.1: cannot open shared object file' alone.txt ||
  fail "a provider alone failed otherwise: $(cat alone.txt)"
cp -L "$lib/libcmpiIPMI_LogRecordProvider.so" "$lib/libcmpiIPMI_RecordLogProvider.so" \
  "$lib/libipmi-standin.so.1" providers/
copied=(--provider "$work/providers/libcmpiIPMI_LogRecordProvider.so"
  --log-provider "$work/providers/libcmpiIPMI_RecordLogProvider.so")
# Without IPMI_STANDIN_SEL the copies look for the sample beside themselves.
if "$prefix/bin/cimom-demo" "${copied[@]}" names 2>nosel.txt; then
  fail "a copied provider served a SEL without IPMI_STANDIN_SEL"
fi
grep -q "ipmi-standin: cannot read SEL file $work/providers/../share/cmpiIPMI_LogRecordProvider/sample.sel" \
  nosel.txt || fail "a copied provider without IPMI_STANDIN_SEL failed otherwise: $(cat nosel.txt)"
cp "$prefix/share/cmpiIPMI_LogRecordProvider/sample.sel" copied.sel
IPMI_STANDIN_SEL=$work/copied.sel "$prefix/bin/cimom-demo" "${copied[@]}" names >copied.txt
cmp -s copied.txt names.txt || fail "the copied provider printed other names: $(cat copied.txt)"
IPMI_STANDIN_SEL=$work/copied.sel "$prefix/bin/cimom-demo" "${copied[@]}" log >copied-log.txt
cmp -s copied-log.txt log.txt || fail "the copied log provider printed another log: $(cat copied-log.txt)"
echo "the moved install serves the sample through pkg-config, find_package and cimom-demo, records and log"
