/*
 * Loads a whole ELF file into memory, reads its section header table, and collects names from the
 * dynamic symbol table and the dynamic section. Fields and strings are fetched through Reader,
 * which checks bounds and throws, so a truncated file ends in an exception rather than a read past
 * the buffer. The file's class, 32- or 64-bit, is decided once and selects field offsets and
 * widths from then on.
 */
#include "tests/symbols/elf_symbols.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace elf_symbols {
namespace {

constexpr std::uint32_t sht_dynamic = 6;
constexpr std::uint32_t sht_dynsym = 11;
constexpr std::uint16_t shn_undef = 0;
constexpr std::uint16_t shn_abs = 0xFFF1; // version-node symbols live here
constexpr unsigned stb_global = 1;
constexpr unsigned stb_weak = 2;
constexpr unsigned stb_gnu_unique = 10;
constexpr std::uint64_t dt_needed = 1;
constexpr std::uint64_t dt_soname = 14;

class Reader {
public:
    explicit Reader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Assembles width bytes, at most 8, lowest first: 7F 45 4C 46 at offset 0 gives 0x464C457F,
    // the magic number tested below.
    std::uint64_t le(std::uint64_t offset, unsigned width) const
    {
        // The second comparison catches a sum that wraps: an offset near the 64-bit maximum would
        // otherwise yield a small end and pass the first.
        if (offset + width > bytes_.size() || offset + width < offset)
            throw std::runtime_error("ELF field out of range");
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        return value;
    }

    std::string text(std::uint64_t offset) const
    {
        std::string out;
        for (;; ++offset) {
            if (offset >= bytes_.size())
                throw std::runtime_error("ELF string out of range");
            if (bytes_[offset] == 0)
                return out;
            out.push_back(static_cast<char>(bytes_[offset]));
        }
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

struct Section {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
};

} // namespace

DynamicInfo read_dynamic_info(const std::string& path)
{
    // Opened at the end so that tellg gives the size; the read then starts again from 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // In one read: a library built with sanitizers and debug information is
    // many megabytes, which a character-wise copy takes seconds for under
    // an emulator.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + path);
    Reader elf(std::move(bytes));
    // 52 bytes is the length of the 32-bit ELF header, the shorter of the two.
    if (elf.size() < 52 || elf.le(0, 4) != 0x464C457F)
        throw std::runtime_error(path + " is not an ELF file");
    const bool is64 = elf.le(4, 1) == 2;
    if (elf.le(5, 1) != 1)
        throw std::runtime_error(path + " is not little-endian");
    const unsigned word = is64 ? 8 : 4;

    const std::uint64_t shoff = elf.le(is64 ? 0x28 : 0x20, word);
    const std::uint64_t shentsize = elf.le(is64 ? 0x3A : 0x2E, 2);
    const std::uint64_t shnum = elf.le(is64 ? 0x3C : 0x30, 2);
    std::vector<Section> sections;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t at = shoff + i * shentsize;
        sections.push_back(Section{static_cast<std::uint32_t>(elf.le(at + 4, 4)),
                                   elf.le(at + (is64 ? 0x18 : 0x10), word), elf.le(at + (is64 ? 0x20 : 0x14), word),
                                   static_cast<std::uint32_t>(elf.le(at + (is64 ? 0x28 : 0x18), 4))});
    }
    // A section's link is the index of its string table. The lookup needs the complete section
    // list, hence a second loop over the sections.
    auto strings = [&](const Section& s) {
        if (s.link >= sections.size())
            throw std::runtime_error("ELF section link out of range");
        return sections[s.link].offset;
    };

    DynamicInfo info;
    for (const Section& s : sections) {
        if (s.type == sht_dynsym) {
            const std::uint64_t entry = is64 ? 24 : 16;
            const std::uint64_t names = strings(s);
            // Entry 0 of a symbol table is the reserved null symbol, so the walk starts at entry
            // 1.
            for (std::uint64_t at = s.offset + entry; at + entry <= s.offset + s.size; at += entry) {
                const std::uint64_t name_offset = elf.le(at, 4);
                const unsigned info_byte = static_cast<unsigned>(elf.le(at + (is64 ? 4 : 12), 1));
                const auto shndx = static_cast<std::uint16_t>(elf.le(at + (is64 ? 6 : 14), 2));
                // The high four bits hold the binding, the low four the type: 0x12 is a global (1)
                // function (2).
                const unsigned binding = info_byte >> 4;
                const std::string name = elf.text(names + name_offset);
                if (name.empty() || shndx == shn_abs)
                    continue;
                // Imports are recorded whatever their binding; definitions only with a binding
                // visible to other modules, so local symbols are left out.
                if (shndx == shn_undef)
                    info.undefined.insert(name);
                else if (binding == stb_global || binding == stb_weak || binding == stb_gnu_unique)
                    info.defined.insert(name);
            }
        } else if (s.type == sht_dynamic) {
            const std::uint64_t names = strings(s);
            // Each entry is a tag word and a value word, 16 bytes in a 64-bit file and 8 in a
            // 32-bit one. For the two tags used here the value is an offset into the linked string
            // table. A zero tag ends the list, even if the section is longer.
            for (std::uint64_t at = s.offset; at + 2 * word <= s.offset + s.size; at += 2 * word) {
                const std::uint64_t tag = elf.le(at, word);
                if (tag == 0)
                    break;
                if (tag == dt_needed)
                    info.needed.push_back(elf.text(names + elf.le(at + word, word)));
                else if (tag == dt_soname)
                    info.soname = elf.text(names + elf.le(at + word, word));
            }
        }
    }
    return info;
}

} // namespace elf_symbols
