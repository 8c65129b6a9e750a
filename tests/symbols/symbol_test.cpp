// Each provider library exports exactly its C names (the record provider's
// library the system's, the log's library its CMPI factories) and imports
// the IPMI utility functions from the library it records as a dependency.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/symbols/elf_symbols.h"

namespace {

// The complete list for this library: adding or removing an exported function means changing it
// here too, since the test rejects both missing and extra names.
const std::set<std::string> record_library_exports = {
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

// One entry for each provider and kind of MI: two providers with two factories apiece. No helper
// function may show among this library's exports.
const std::set<std::string> log_library_exports = {
    "IPMI_RecordLogProvider_Create_InstanceMI",
    "IPMI_RecordLogProvider_Create_MethodMI",
    "IPMI_LogManagesRecordProvider_Create_InstanceMI",
    "IPMI_LogManagesRecordProvider_Create_AssociationMI",
};

// Refers to its set of names instead of copying it, so the set must live as long as the table;
// both are globals here.
struct Library {
    const char* file;
    const std::set<std::string>& exported;
};

const Library libraries[] = {
    {RECORD_PROVIDER_LIBRARY, record_library_exports},
    {LOG_PROVIDER_LIBRARY, log_library_exports},
};

// Each of the two provider libraries must import all of these, so a name that only one of them
// needs does not belong here.
const std::set<std::string> ipmi_imports = {
    "GlobalParaInit",       "GlobalParaFin",         "UtilSelGetCurrentNumberRecord",
    "UtilNvramSelGetEntry", "UtilChannelAccessAble", "console_log",
};

// Each name gets a leading blank, so {a, b} gives " a b", ready to follow the colon of a failure
// message.
std::string listed(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += " " + n;
    return out.empty() ? " (none)" : out;
}

TEST(ProviderSymbols, EachLibraryExportsExactlyItsNames)
{
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.file);
        const elf_symbols::DynamicInfo lib = elf_symbols::read_dynamic_info(library.file);
        std::set<std::string> missing, extra;
        // set_difference requires sorted ranges, which std::set supplies. With a and b expected
        // but b and c defined, missing becomes {a} and, with the arguments swapped below, extra
        // becomes {c}.
        std::set_difference(library.exported.begin(), library.exported.end(), lib.defined.begin(), lib.defined.end(),
                            std::inserter(missing, missing.end()));
        std::set_difference(lib.defined.begin(), lib.defined.end(), library.exported.begin(), library.exported.end(),
                            std::inserter(extra, extra.end()));
        EXPECT_TRUE(missing.empty()) << "missing:" << listed(missing);
        EXPECT_TRUE(extra.empty()) << "extra:" << listed(extra);
    }
}

TEST(ProviderSymbols, EachLibraryImportsTheIpmiFunctionsFromTheIpmiUtilityLibrary)
{
    // The utility library is read first, because both its recorded name and its definitions are
    // needed to judge the providers.
    const elf_symbols::DynamicInfo ipmi = elf_symbols::read_dynamic_info(IPMI_UTIL_LIBRARY_FILE);
    // A linker copies a dependency's DT_SONAME into DT_NEEDED, so that is the name to look for;
    // the bare file name stands in when the library has no soname.
    const std::string ipmi_name =
        ipmi.soname.empty() ? std::filesystem::path(IPMI_UTIL_LIBRARY_FILE).filename().string() : ipmi.soname;
    // Shows that the names can be resolved from this library at all; an undefined symbol in a
    // provider does not say which library supplies it.
    for (const std::string& name : ipmi_imports)
        EXPECT_TRUE(ipmi.defined.count(name) == 1) << ipmi_name << " does not define " << name;

    for (const Library& library : libraries) {
        SCOPED_TRACE(library.file);
        const elf_symbols::DynamicInfo lib = elf_symbols::read_dynamic_info(library.file);
        for (const std::string& name : ipmi_imports) {
            // Checked as two separate conditions so that a function linked into the provider
            // itself is reported as such, not just as an absent import.
            EXPECT_TRUE(lib.undefined.count(name) == 1) << name << " is not imported";
            EXPECT_TRUE(lib.defined.count(name) == 0) << name << " is defined in the provider";
        }
        // Entries are compared as whole strings, so a differing version suffix counts as a
        // different library.
        EXPECT_NE(std::find(lib.needed.begin(), lib.needed.end(), ipmi_name), lib.needed.end())
            << "no DT_NEEDED entry for " << ipmi_name;
    }
}

} // namespace
