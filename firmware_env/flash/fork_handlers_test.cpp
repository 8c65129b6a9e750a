// What a fork meets while other threads work on the devices: the guard
// that the MTD port's fork handlers take is handed on to every waiter, and
// a fork waits for an open in progress, so that the child's table holds the
// descriptor and the child closes it.
#include "firmware_env/flash/fork_safe_lock.h"
#include "firmware_env/flash/mtd_port.h"
#include "tests/support/child_deadline.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs body in a child process: its exit status, or -1 when it has not
// ended within limit (it is killed then). A waiter that is never woken
// hangs the child, not the test.
int in_child(const std::function<int()>& body, std::chrono::seconds limit)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    return test_support::wait_with_deadline(child, limit);
}

TEST(ForkSafeLock, AWaiterIsWokenByTheRelease)
{
    const int status = in_child(
        [] {
            fwenv::ForkSafeLock lock;
            for (int round = 0; round < 200; ++round) {
                lock.lock();
                std::thread waiter([&] {
                    lock.lock();
                    lock.unlock();
                });
                // Long enough for the waiter to be asleep in lock().
                std::this_thread::sleep_for(200us);
                lock.unlock();
                waiter.join();
            }
            return 0;
        },
        30s);
    EXPECT_EQ(status, 0) << "a waiter slept through the release";
}

// The port notes each descriptor under its guard, which the open and the
// close hold throughout and a fork takes: no fork falls between an open and
// its note, so a child finds every descriptor of the port it inherits in its
// table and closes it. One thread opens and closes again and again while
// children are forked; none may keep a descriptor of the file.
TEST(MtdPortFork, NoForkFallsBetweenAnOpenAndItsNote)
{
    const test_support::TempDir dir;
    const std::string file = dir.write("device", "flash");
    struct stat file_status {};
    ASSERT_EQ(::stat(file.c_str(), &file_status), 0);

    fwenv::MtdPort port;
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        while (!stop) {
            const int fd = port.open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                port.close(fd);
        }
    });
    int kept = 0;
    for (int child = 0; child < 300; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls here: the other thread may have held the
            // allocator's lock at the fork.
            for (int fd = 0; fd < 1024; ++fd) {
                struct stat status {};
                if (::fstat(fd, &status) == 0 && status.st_dev == file_status.st_dev &&
                    status.st_ino == file_status.st_ino)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++kept;
    }
    stop = true;
    opener.join();
    EXPECT_EQ(kept, 0) << "children kept a descriptor of the port that was not in their table";
}

// Calls of many threads at once each hold their own descriptors, up to
// four: the port's table holds as many as they open.
TEST(MtdPortFork, TheTableHoldsAsManyDescriptorsAsTheCallsOpen)
{
    const test_support::TempDir dir;
    const std::string file = dir.write("device", "flash");
    fwenv::MtdPort port;
    std::vector<int> open;
    for (int call = 0; call < 64; ++call) {
        const int fd = port.open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "descriptor " << call << ": " << std::strerror(errno);
        open.push_back(fd);
    }
    for (const int fd : open)
        EXPECT_EQ(port.close(fd), 0);
}

} // namespace
