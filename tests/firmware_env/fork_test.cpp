// Children forked while another thread is inside the exported functions, on
// the host: in a private mount namespace whose /etc is a directory of the
// test's own, with a fw_env.config over image files. The functions fail
// there at MEMGETINFO, after they have taken the turn and the lock, which
// is what a fork must not leave behind. Needs root for the namespace.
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

// In the child: /etc replaced in a mount namespace of its own, the images'
// directory as the working directory, the report in report.
int run_in_namespace(const test_support::TempDir& dir)
{
    const std::string etc = (dir.path() / "etc").string();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0 || ::chdir(dir.path().c_str()) != 0)
        return no_namespace;
    const int report = ::open("report", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Every failing call prints the MTD error: by the thousand.
    if (report < 0 || quiet < 0 || ::dup2(report, STDOUT_FILENO) < 0 || ::dup2(quiet, STDERR_FILENO) < 0)
        return 2;
    return target::check_fork_safety("nor0.img", 5, target::CallsOnDevices::fail_after_the_lock, 20s);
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
    for (const char* image : {"nor0.img", "nor1.img"})
        dir.write(image, std::string(0x2000, '\xFF'));
    std::filesystem::create_directory(dir.path() / "etc");
    dir.write("etc/fw_env.config", "nor0.img 0 1000 1000\nnor1.img 0 1000 1000\n");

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
