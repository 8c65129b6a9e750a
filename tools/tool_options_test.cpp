// The end of a tool's run: what standard output lost fails the command.
#include "tools/fw_printenv_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const fwenv_tools::Tool& tool = fwenv_tools::printenv_tool;

// A stream that takes every write and fails at its close, as a file on a
// network file system does when the server refuses the data then.
std::FILE* stream_failing_at_close(std::string& written)
{
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        static_cast<std::string*>(cookie)->append(data, size);
        return static_cast<ssize_t>(size);
    };
    functions.close = [](void* /*cookie*/) {
        errno = EIO;
        return -1;
    };
    return fopencookie(&written, "w", functions);
}

TEST(RunMain, OutputLostAtTheCloseFailsTheCommand)
{
    std::string written;
    std::FILE* const standard_output = stdout;
    stdout = stream_failing_at_close(written);
    ASSERT_NE(stdout, nullptr);
    CaptureStderr();
    const int status = fwenv_tools::run_main(tool, [] {
        std::printf("a=1\n");
        return 0;
    });
    const std::string err = GetCapturedStderr();
    stdout = standard_output;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(written, "a=1\n");
    EXPECT_EQ(err, std::string("fw_printenv: write error: ") + std::strerror(EIO) + "\n");
}

} // namespace
