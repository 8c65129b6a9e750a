// What a built shared library exports and imports, read from its ELF file
// (32- or 64-bit, little-endian) without host tools, so that the check runs
// the same natively and under an emulator.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace elf_symbols {

struct DynamicInfo {
    std::set<std::string> defined;   // global or weak, defined in the library
    std::set<std::string> undefined; // imported
    std::vector<std::string> needed; // DT_NEEDED, in order
    std::string soname;              // DT_SONAME, empty when absent
};

// Throws std::runtime_error when the file is unreadable or malformed.
DynamicInfo read_dynamic_info(const std::string& path);

} // namespace elf_symbols
