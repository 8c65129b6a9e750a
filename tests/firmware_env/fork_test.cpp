// Children forked while another thread is inside the exported functions, on
// the host: in a private mount namespace whose /etc is a directory of the
// test's own, with a fw_env.config over /dev/zero and /dev/null, and whose
// /sys/dev/char holds directories of the test's own for them, so that their
// locks are this test's alone. The functions fail there at MEMGETINFO,
// after they have taken the lock, which is what a fork must not leave
// behind. Needs root for the namespace.
#include "tests/support/temp_dir.h"
#include "tests/target/fork_check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::read_file;

// The exit status of a child that could not set the namespace up.
constexpr int no_namespace = 77;

// In the child: /etc and /sys/dev/char replaced in a mount namespace of
// its own, the test's directory as the working directory, the report in
// report.
int run_in_namespace(const test_support::TempDir& dir)
{
    const std::string etc = (dir.path() / "etc").string();
    const std::string device_dirs = (dir.path() / "char").string();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(device_dirs.c_str(), "/sys/dev/char", nullptr, MS_BIND, nullptr) != 0 ||
        ::chdir(dir.path().c_str()) != 0)
        return no_namespace;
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

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(run_in_namespace(dir));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << read_file(dir.path() / "report");
    if (WEXITSTATUS(status) == no_namespace)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string report = read_file(dir.path() / "report");
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    EXPECT_EQ(report.find("not ok"), std::string::npos) << report;
    EXPECT_NE(report.find("ok - fork: round 5: the parent's next change"), std::string::npos) << report;
}

} // namespace
