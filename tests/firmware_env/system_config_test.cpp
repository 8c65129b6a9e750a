// The exported functions over an /etc/fw_env.config of the test's own (in a
// private mount namespace, which needs root): a configured path that names
// no device fails every function at once, with one line naming it and
// nothing opened; an open of a FIFO would wait for a writer for ever (an
// alarm ends the child should anything wait).
#include "firmware_env/fw_env.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using test_support::read_file;

// Each function once, in the child: standard error in the file "stderr";
// the exit status tells which result was not a failure with EINVAL.
int call_each_function(const test_support::TempDir& dir)
{
    ::alarm(10);
    const int error = ::open((dir.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error < 0 || ::dup2(error, STDERR_FILENO) < 0)
        return 2;
    char program[] = "fw_setenv";
    char name[] = "bootdelay";
    char value[] = "5";
    char* set_argv[] = {program, name, value, nullptr};
    char* print_argv[] = {program, nullptr};
    int wrong = 0;
    errno = 0;
    if (fw_getenv("bootdelay") != nullptr || errno != EINVAL)
        wrong |= 4;
    errno = 0;
    if (fw_printenv(1, print_argv) != -1 || errno != EINVAL)
        wrong |= 8;
    errno = 0;
    if (fw_setenv(3, set_argv) != -1 || errno != EINVAL)
        wrong |= 16;
    std::fflush(stderr);
    return wrong;
}

TEST(SystemConfig, APathThatNamesNoDeviceFailsEveryFunctionAtOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    const test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "etc");
    const std::string fifo = (dir.path() / "env.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string image = dir.write("env.img", std::string(0x1000, '\xFF'));
    const struct {
        const char* name;
        std::string path;
        std::string line;
    } cases[] = {
        {"a FIFO", fifo, fifo + " is a FIFO, not a flash device\n"},
        {"a regular file", image, image + " is a regular file, not a flash device\n"},
    };
    for (const auto& c : cases) {
        dir.write("etc/fw_env.config", c.path + " 0 1000 1000\n");
        const int status = test_support::in_private_mounts({{(dir.path() / "etc").string(), "/etc"}},
                                                           [&] { return call_each_function(dir); });
        if (status == test_support::no_private_mounts)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(status, 0) << c.name << (status == -1 ? ": a call waited" : "");
        EXPECT_EQ(read_file(dir.path() / "stderr"), c.line + c.line + c.line) << c.name;
    }
    EXPECT_EQ(read_file(image), std::string(0x1000, '\xFF')) << "nothing written";
}

} // namespace
