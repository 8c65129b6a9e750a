// Children forked while another thread is inside the exported functions, on
// the host: in a private mount namespace whose /etc is a directory of the
// test's own, with a fw_env.config over /dev/zero and /dev/null, and whose
// /sys/dev/char holds directories of the test's own for them, so that their
// locks are this test's alone. The functions fail there at MEMGETINFO,
// after they have taken the lock, which is what a fork must not leave
// behind. Needs root for the namespace.
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/target/fork_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::read_file;

// In the child, with the mounts of the test: the test's directory as the
// working directory, the report in report.
int run_check(const test_support::TempDir& dir)
{
    if (::chdir(dir.path().c_str()) != 0)
        return 2;
    const int report = ::open("report", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Every failing call prints the MTD error: by the thousand.
    if (report < 0 || quiet < 0 || ::dup2(report, STDOUT_FILENO) < 0 || ::dup2(quiet, STDERR_FILENO) < 0)
        return 2;
    return target::check_fork_safety("/dev/zero", 5, target::CallsOnDevices::fail_after_the_lock, 20s);
}

TEST(ForkSafety, ChildrenForkedDuringACallNeitherHangNorKeepTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
#if defined(__SANITIZE_ADDRESS__)
    // This toolchain's AddressSanitizer allocator takes no lock around a
    // fork: a child forked while another thread allocates may hang in its
    // own first allocation, whatever the library does. The check runs in
    // the plain and ThreadSanitizer builds and on the board.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe here";
#endif
    const test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "etc");
    dir.write("etc/fw_env.config", "/dev/zero 0 1000 1000\n/dev/null 0 1000 1000\n");
    for (const char* number : {"1:3", "1:5"})
        std::filesystem::create_directories(dir.path() / "char" / number);

    const int status = test_support::in_private_mounts(
        {{(dir.path() / "etc").string(), "/etc"}, {(dir.path() / "char").string(), "/sys/dev/char"}},
        [&] { return run_check(dir); });
    if (status == test_support::no_private_mounts)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string report = read_file(dir.path() / "report");
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report.find("not ok"), std::string::npos) << report;
    EXPECT_NE(report.find("ok - fork: round 5: the parent's next change"), std::string::npos) << report;
}

} // namespace
