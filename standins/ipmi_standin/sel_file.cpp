#include "standins/ipmi_standin/sel_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ipmi_standin {
namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::string errnoText(const std::string &path, int error) {
  return "cannot read SEL file " + path + ": " + std::strerror(error);
}

} // namespace

std::variant<std::vector<SelRecord>, std::string> loadSelFile(const std::string &path) {
  UniqueFile file{std::fopen(path.c_str(), "rbe")};
  if (!file)
    return errnoText(path, errno);

  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < chunk.size())
      break;
  }
  if (std::ferror(file.get()))
    return errnoText(path, errno);

  if (bytes.size() % selRecordSize != 0)
    return "SEL file " + path + " is " + std::to_string(bytes.size()) +
           " bytes long, not a multiple of 16";
  if (bytes.size() / selRecordSize > static_cast<std::size_t>(INT_MAX))
    return "SEL file " + path + " holds more records than can be counted";

  std::vector<SelRecord> records(bytes.size() / selRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::memcpy(records[i].data(), bytes.data() + i * selRecordSize, selRecordSize);
  return records;
}

} // namespace ipmi_standin
