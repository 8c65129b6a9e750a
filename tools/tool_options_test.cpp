// The end of a tool's run: what standard output lost fails the command.
#include "tools/fw_printenv_options.h"
#include "tools/fw_setenv_options.h"

#include <gtest/gtest.h>

#include <cctype>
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

// Every option of a tool's table, long and short, is in its help.
TEST(Help, NamesEveryOptionOfTheTable)
{
    for (const fwenv_tools::Tool* listed : {&fwenv_tools::printenv_tool, &fwenv_tools::setenv_tool}) {
        const std::string help = fwenv_tools::help_text(*listed);
        for (const option* entry = listed->long_options; entry->name != nullptr; ++entry)
            EXPECT_NE(help.find(std::string("--") + entry->name), std::string::npos)
                << listed->name << " --" << entry->name;
        for (const char* letter = listed->short_options; *letter != '\0'; ++letter)
            if (std::isalnum(static_cast<unsigned char>(*letter)) != 0) {
                EXPECT_NE(help.find(std::string("  -") + *letter), std::string::npos)
                    << listed->name << " -" << *letter;
            }
    }
}

} // namespace
