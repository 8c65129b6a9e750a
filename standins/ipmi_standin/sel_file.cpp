/*
 * Reads a whole file into memory, checks its length, then cuts it into fixed-size records; each
 * failure it detects returns a message instead of records.
 */
#include "standins/ipmi_standin/sel_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ipmi_standin {
namespace {

using ipmi_provider::sel_record_size;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(const std::string& path, int error)
{
    return "cannot read SEL file " + path + ": " + std::strerror(error);
}

} // namespace

std::variant<std::vector<SelRecord>, std::string> load_sel_file(const std::string& path)
{
    UniqueFile file{std::fopen(path.c_str(), "rbe")};
    if (!file)
        return errno_text(path, errno);

    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        // A short count means end of file or a read error; ferror below tells them apart before
        // the length is judged.
        if (got < chunk.size())
            break;
    }
    if (std::ferror(file.get()))
        return errno_text(path, errno);

    // An empty file passes and yields no records; 40 bytes are refused, as 40 % 16 leaves 8.
    if (bytes.size() % sel_record_size != 0)
        return "SEL file " + path + " is " + std::to_string(bytes.size()) + " bytes long, not a multiple of 16";
    if (bytes.size() / sel_record_size > static_cast<std::size_t>(INT_MAX))
        return "SEL file " + path + " holds more records than can be counted";

    std::vector<SelRecord> records(bytes.size() / sel_record_size);
    // Record 2 is copied from byte 32 on.
    for (std::size_t i = 0; i < records.size(); ++i)
        std::memcpy(records[i].data(), bytes.data() + i * sel_record_size, sel_record_size);
    return records;
}

} // namespace ipmi_standin
