// A directory of its own under the system's temporary directory, for the
// files a test or benchmark needs; removed with everything in it. And
// reading a file back whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

    // Writes content to name in the directory; returns the full path.
    std::string write(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace test_support
