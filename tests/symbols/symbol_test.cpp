// The provider library exports exactly the system's C names and imports the
// IPMI utility functions from the library it records as a dependency.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/symbols/elf_symbols.h"

namespace {

// Compared in both directions, so a name added to or dropped from the library's exports must be
// changed here as well.
const std::set<std::string> exported = {
    "IPMI_LogRecordProvider_Create_InstanceMI",
    "IPMI_LogRecordProviderCleanup",
    "IPMI_LogRecordProviderEnumInstanceNames",
    "IPMI_LogRecordProviderEnumInstances",
    "IPMI_LogRecordProviderGetInstance",
    "IPMI_LogRecordProviderCreateInstance",
    "IPMI_LogRecordProviderModifyInstance",
    "IPMI_LogRecordProviderDeleteInstance",
    "IPMI_LogRecordProviderExecQuery",
    "makeLogRecordPath",
    "makeLogRecordInstance",
    "LogRecordCallbackFunction",
    "ConvertTimeStamp",
    "fw_getenv",
    "fw_printenv",
    "fw_setenv",
    "default_environment",
    "default_environment_size",
};

// Only these names are checked; other imports of the provider do not fail the test.
const std::set<std::string> ipmi_imports = {
    "GlobalParaInit",       "GlobalParaFin",         "UtilSelGetCurrentNumberRecord",
    "UtilNvramSelGetEntry", "UtilChannelAccessAble", "console_log",
};

// Puts a space before each name, so the result can follow a label directly: a and b give " a b".
std::string listed(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += " " + n;
    return out.empty() ? " (none)" : out;
}

// Takes the set difference both ways, so a missing name and an unexpected one are reported
// separately, each by name.
TEST(ProviderSymbols, ExportsExactlyTheSystemNames)
{
    const elf_symbols::DynamicInfo lib = elf_symbols::read_dynamic_info(PROVIDER_LIBRARY);
    std::set<std::string> missing, extra;
    // set_difference needs both ranges sorted alike, which two std::set objects of the same type
    // ensure.
    std::set_difference(exported.begin(), exported.end(), lib.defined.begin(), lib.defined.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(lib.defined.begin(), lib.defined.end(), exported.begin(), exported.end(),
                        std::inserter(extra, extra.end()));
    // EXPECT rather than ASSERT, so that one run shows both lists.
    EXPECT_TRUE(missing.empty()) << "missing:" << listed(missing);
    EXPECT_TRUE(extra.empty()) << "extra:" << listed(extra);
}

// An undefined symbol does not say which library supplies it. The test therefore joins three
// facts: the provider imports the name, it records the IPMI library as needed, and that library
// defines the name.
TEST(ProviderSymbols, ImportsTheIpmiFunctionsFromTheIpmiUtilityLibrary)
{
    const elf_symbols::DynamicInfo lib = elf_symbols::read_dynamic_info(PROVIDER_LIBRARY);
    for (const std::string& name : ipmi_imports) {
        EXPECT_TRUE(lib.undefined.count(name) == 1) << name << " is not imported";
        EXPECT_TRUE(lib.defined.count(name) == 0) << name << " is defined in the provider";
    }

    const elf_symbols::DynamicInfo ipmi = elf_symbols::read_dynamic_info(IPMI_UTIL_LIBRARY_FILE);
    // The linker records a library's soname when it has one; the file name stands in when there is
    // none.
    const std::string ipmi_name =
        ipmi.soname.empty() ? std::filesystem::path(IPMI_UTIL_LIBRARY_FILE).filename().string() : ipmi.soname;
    // The whole string must match, so an entry "libx.so.1" does not satisfy "libx.so".
    EXPECT_NE(std::find(lib.needed.begin(), lib.needed.end(), ipmi_name), lib.needed.end())
        << "no DT_NEEDED entry for " << ipmi_name;
    for (const std::string& name : ipmi_imports)
        EXPECT_TRUE(ipmi.defined.count(name) == 1) << ipmi_name << " does not define " << name;
}

} // namespace
