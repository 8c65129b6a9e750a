/*
 * Creates a uniquely named directory on construction, writes and reads files in binary mode, and
 * deletes the tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fwenv-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern is the real path only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is ignored rather than thrown from the destructor,
    // which would terminate the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const
{
    const std::filesystem::path file = path_ / name;
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace test_support
