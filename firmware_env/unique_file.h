// A stdio stream that is closed when it goes out of scope.
#pragma once

#include <cstdio>
#include <memory>

namespace fwenv {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

} // namespace fwenv
