// What a fork meets while other threads work on the devices: the turn that
// the MTD port's fork handlers take is handed on to every waiter, and a
// fork waits for an open in progress, so that the child's table holds the
// descriptor and the child closes it.
#include "firmware_env/flash/fork_safe_lock.h"
#include "firmware_env/flash/mtd_port.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

TEST(MtdPortFork, AForkWaitsForAnOpenInProgressAndTheChildClosesWhatItOpened)
{
    const test_support::TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct stat fifo_status {};
    ASSERT_EQ(::stat(fifo.c_str(), &fifo_status), 0);

    fwenv::MtdPort port;
    // The open of a FIFO waits for a writer: the port's open is in progress
    // until this test opens the other end.
    std::atomic<int> opened{-1};
    std::thread opener([&] { opened = port.open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
    std::this_thread::sleep_for(100ms);

    std::atomic<bool> forked{false};
    pid_t child = -1;
    std::thread forker([&] {
        child = ::fork();
        if (child == 0) {
            // Only system calls here: another thread of the parent may have
            // held the allocator's lock at the fork. The writing end, which
            // the test opened meanwhile, is the child's too.
            for (int fd = 0; fd < 1024; ++fd) {
                struct stat status {};
                if (::fstat(fd, &status) == 0 && status.st_dev == fifo_status.st_dev &&
                    status.st_ino == fifo_status.st_ino && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        forked = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(forked) << "the fork did not wait for the open in progress";

    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    opener.join();
    forker.join();
    ::close(writer);
    ASSERT_GE(opened, 0);
    EXPECT_EQ(port.close(opened), 0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept the descriptor the open gave";
}

} // namespace
