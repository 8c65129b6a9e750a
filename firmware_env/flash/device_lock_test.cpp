#include "firmware_env/flash/device_lock.h"

#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fwenv::DeviceLock;
using fwenv::LockMode;
using Paths = std::vector<std::string>;

// lock_devices on rows naming paths, examined through port.
std::optional<DeviceLock> lock(fwenv::FlashPort& port, fwenv::Diagnostics& log, const Paths& paths, LockMode mode,
                               std::chrono::milliseconds timeout)
{
    return fwenv::lock_devices(port, log, env_test::table_of(port, paths), mode, timeout);
}

class ImageFiles : public testing::Test {
protected:
    ImageFiles()
    {
        // The first byte, 'i', is what OneFileNamedTwiceIsLockedOnce reads back.
        for (const char* name : {"env0.img", "env1.img"})
            dir_.write(name, "image");
    }

    std::string file(const char* name) const { return (dir_.path() / name).string(); }

    // Each port stands for a process of its own: its descriptors are open
    // file descriptions of their own, which flock keeps apart.
    fwenv::ImageFilePort first_{fwenv::ImageMedium::nor};
    fwenv::ImageFilePort second_{fwenv::ImageMedium::nor};
    env_test::MessageLog log_;

private:
    test_support::TempDir dir_;
};

TEST_F(ImageFiles, ExclusiveLockKeepsOthersOutUntilReleased)
{
    const Paths both{file("env0.img"), file("env1.img")};
    {
        const auto held = lock(first_, log_, both, LockMode::exclusive, 0ms);
        ASSERT_TRUE(held);
        for (const LockMode mode : {LockMode::shared, LockMode::exclusive}) {
            errno = 0;
            EXPECT_FALSE(lock(second_, log_, {both[1]}, mode, 30ms));
            EXPECT_EQ(errno, ETIMEDOUT);
            EXPECT_EQ(log_.take(), "Timed out after 30 ms waiting for the lock on " + both[1] +
                                       ": another process is using the environment\n");
        }
    }
    EXPECT_TRUE(lock(second_, log_, both, LockMode::exclusive, 0ms));
}

TEST_F(ImageFiles, ReadersShareButKeepWritersOut)
{
    const Paths one{file("env0.img")};
    const auto reader = lock(first_, log_, one, LockMode::shared, 0ms);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(lock(second_, log_, one, LockMode::shared, 0ms));
    EXPECT_FALSE(lock(second_, log_, one, LockMode::exclusive, 0ms));
}

TEST_F(ImageFiles, OneFileNamedTwiceIsLockedOnce)
{
    // Locked twice, the second flock would wait on the first.
    const Paths paths{file("env0.img"), file("env1.img"), file("env0.img")};
    const auto held = lock(first_, log_, paths, LockMode::exclusive, 0ms);
    ASSERT_TRUE(held) << log_.take();
    EXPECT_EQ(env_test::descriptor_flags_on(file("env0.img")).size(), 1U);
    EXPECT_FALSE(lock(second_, log_, {file("env0.img")}, LockMode::shared, 0ms));
}

// A program the caller starts must not inherit the lock.
TEST_F(ImageFiles, LocksAreClosedOnExec)
{
    const Paths both{file("env0.img"), file("env1.img")};
    const auto held = lock(first_, log_, both, LockMode::shared, 0ms);
    ASSERT_TRUE(held);
    for (const std::string& path : both) {
        const std::vector<long> flags = env_test::descriptor_flags_on(path);
        ASSERT_EQ(flags.size(), 1U) << path;
        EXPECT_NE(flags[0] & O_CLOEXEC, 0) << path;
    }
}

TEST_F(ImageFiles, WaiterGetsTheLockOnceItIsReleased)
{
    const Paths one{file("env0.img")};
    std::optional<DeviceLock> held = lock(first_, log_, one, LockMode::exclusive, 0ms);
    ASSERT_TRUE(held);
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    });
    env_test::MessageLog waiter_log;
    const auto waited = lock(second_, waiter_log, one, LockMode::exclusive, 10s);
    release.join();
    EXPECT_TRUE(waited);
}

// A waiter looks again and again; after a long wait it still follows the
// release within 50 ms. The best of three tries counts, so that a busy
// machine's scheduling does not decide.
TEST_F(ImageFiles, AWaiterSeesTheReleaseWithin50Milliseconds)
{
    const Paths one{file("env0.img")};
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<DeviceLock> held = lock(first_, log_, one, LockMode::exclusive, 0ms);
        ASSERT_TRUE(held);
        std::chrono::steady_clock::time_point released;
        std::thread release([&] {
            std::this_thread::sleep_for(400ms);
            released = std::chrono::steady_clock::now();
            held.reset();
        });
        env_test::MessageLog waiter_log;
        const auto waited = lock(second_, waiter_log, one, LockMode::exclusive, 10s);
        const auto acquired = std::chrono::steady_clock::now();
        release.join();
        ASSERT_TRUE(waited) << waiter_log.take();
        best = std::min(best, acquired - released);
    }
    EXPECT_LT(best, 50ms);
}

TEST_F(ImageFiles, CopiesListedInEitherOrderNeverDeadlock)
{
    const Paths forward{file("env0.img"), file("env1.img")};
    const Paths backward{file("env1.img"), file("env0.img")};
    std::atomic<int> failures{0};
    const auto hammer = [&](fwenv::ImageFilePort& port, const Paths& paths) {
        env_test::MessageLog log;
        const fwenv::DeviceTable table = env_test::table_of(port, paths);
        for (int round = 0; round < 200; ++round)
            if (!fwenv::lock_devices(port, log, table, LockMode::exclusive, 10s))
                ++failures;
    };
    std::thread one(hammer, std::ref(first_), std::cref(forward));
    std::thread two(hammer, std::ref(second_), std::cref(backward));
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
}

// Two nodes of one device made here (of /dev/zero's number, which no
// driver of flash has), as a container's or a chroot's /dev has them,
// locked through the real port with a sysfs tree of the test's own, so that
// no other process meets the lock. Each port stands for a process.
TEST(SystemNodes, TwoNodesOfOneDeviceShareTheLockOfItsSysfsDirectory)
{
    const test_support::TempDir dir;
    struct stat zero {};
    ASSERT_EQ(::stat("/dev/zero", &zero), 0);
    const Paths nodes{(dir.path() / "zero-a").string(), (dir.path() / "zero-b").string()};
    for (const std::string& node : nodes)
        if (::mknod(node.c_str(), S_IFCHR | 0600, zero.st_rdev) != 0)
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const std::string number = std::to_string(major(zero.st_rdev)) + ":" + std::to_string(minor(zero.st_rdev));
    const struct {
        const char* name;
        bool sysfs_directory; // whether the tree has the device's directory
        bool shared;          // whether the second node waits for the first
    } cases[] = {
        {"the device's directory in sysfs", true, true},
        {"no sysfs: each node locks itself", false, false},
    };
    for (const auto& c : cases) {
        const std::filesystem::path sysfs = dir.path() / (c.sysfs_directory ? "sys" : "no-sys");
        if (c.sysfs_directory)
            std::filesystem::create_directories(sysfs / "dev" / "char" / number);
        fwenv::MtdPort first(sysfs.string());
        fwenv::MtdPort second(sysfs.string());
        env_test::MessageLog log;
        const auto held = lock(first, log, {nodes[0]}, LockMode::exclusive, 0ms);
        ASSERT_TRUE(held) << c.name << ": " << log.take();
        errno = 0;
        EXPECT_EQ(!lock(second, log, {nodes[1]}, LockMode::shared, 0ms), c.shared) << c.name;
        if (c.shared) {
            EXPECT_EQ(errno, ETIMEDOUT) << c.name;
            EXPECT_EQ(log.take(), "Timed out after 0 ms waiting for the lock on " + nodes[1] +
                                      ": another process is using the environment\n")
                << c.name;
        }
        EXPECT_FALSE(lock(second, log, {nodes[0]}, LockMode::shared, 0ms)) << c.name << ": the node locked itself";
    }
}

// Two simulated devices, and another process's descriptors on them.
class SimulatedDevices : public testing::Test {
protected:
    SimulatedDevices()
    {
        for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
            sim_.add_device(path, flash_sim::nor(0x10000, 0x1000));
    }

    // Another process takes the lock of path's device exclusively; the
    // descriptor it holds it by.
    int hold(const char* path)
    {
        const int fd = sim_.open_lock(path, {});
        EXPECT_EQ(sim_.flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }

    // The paths of the flocks that succeeded, in call order.
    std::vector<std::string> locked() const
    {
        std::vector<std::string> paths;
        // A wait leaves many refused attempts in the record; they are skipped here.
        for (const env_test::WatchedPort::Flock& flock : port_.flocks())
            if (flock.result == 0)
                paths.push_back(flock.path);
        return paths;
    }

    flash_sim::FlashSim sim_;
    // Built on sim_, which therefore has to be declared before it.
    env_test::WatchedPort port_{sim_};
    env_test::MessageLog log_;
};

TEST_F(SimulatedDevices, FilesAreLockedInTheOrderOfTheirIdentity)
{
    // The simulator numbers its devices' inodes in the order of their paths.
    for (const Paths& paths : {Paths{"/dev/mtd0", "/dev/mtd1"}, Paths{"/dev/mtd1", "/dev/mtd0"}}) {
        env_test::WatchedPort port(sim_);
        const auto held = lock(port, log_, paths, LockMode::exclusive, 0ms);
        ASSERT_TRUE(held) << log_.take();
        std::vector<std::string> order;
        for (const env_test::WatchedPort::Flock& flock : port.flocks())
            order.push_back(flock.path);
        EXPECT_EQ(order, (std::vector<std::string>{"/dev/mtd0", "/dev/mtd1"})) << paths[0] << " listed first";
    }
}

// A second node of one device (another /dev, a chroot's) takes the lock
// of the device, not a lock of its own.
TEST_F(SimulatedDevices, TwoNodesOfOneDeviceShareItsLock)
{
    sim_.add_node("/dev/mtd0b", "/dev/mtd0");
    {
        const auto held = lock(sim_, log_, {"/dev/mtd0"}, LockMode::exclusive, 0ms);
        ASSERT_TRUE(held);
        errno = 0;
        EXPECT_FALSE(lock(sim_, log_, {"/dev/mtd0b"}, LockMode::shared, 0ms));
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_EQ(log_.take(), "Timed out after 0 ms waiting for the lock on /dev/mtd0b: another process is using "
                               "the environment\n");
        EXPECT_TRUE(lock(sim_, log_, {"/dev/mtd1"}, LockMode::exclusive, 0ms)) << "another device";
    }
    // Named by both of its nodes, the device is locked once: a second flock
    // of it would wait on the first.
    EXPECT_TRUE(lock(sim_, log_, {"/dev/mtd0b", "/dev/mtd0"}, LockMode::exclusive, 0ms)) << log_.take();
}

TEST_F(SimulatedDevices, AnInterruptedFlockIsTriedAgain)
{
    int interruptions = 1;
    port_.before_flock = [&](const std::string&) { return interruptions-- > 0 ? EINTR : 0; };
    // Without time to wait: an interruption is not another process's lock.
    EXPECT_TRUE(lock(port_, log_, {"/dev/mtd0"}, LockMode::exclusive, 0ms));
    EXPECT_EQ(log_.take(), "");
    EXPECT_EQ(port_.flocks().size(), 2U);
}

TEST_F(SimulatedDevices, AWaitEndsWithinItsBoundForAllDevicesTogether)
{
    // Another process holds both devices and lets the first go just before
    // the bound; the second stays held. The wait for it gets what is left
    // of the bound, not a bound of its own.
    int held0 = hold("/dev/mtd0");
    hold("/dev/mtd1");
    constexpr auto bound = 1000ms;
    const auto start = std::chrono::steady_clock::now();
    port_.before_flock = [&](const std::string& path) {
        if (path == "/dev/mtd0" && held0 >= 0 && std::chrono::steady_clock::now() - start >= bound * 9 / 10) {
            sim_.close(held0);
            held0 = -1;
        }
        return 0;
    };
    errno = 0;
    EXPECT_FALSE(lock(port_, log_, {"/dev/mtd0", "/dev/mtd1"}, LockMode::exclusive, bound));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(log_.take(),
              "Timed out after 1 s waiting for the lock on /dev/mtd1: another process is using the environment\n");
    EXPECT_EQ(locked(), std::vector<std::string>{"/dev/mtd0"});
    EXPECT_LT(waited, bound * 3 / 2);
}

TEST_F(SimulatedDevices, FailureLeavesNothingOpenOrLocked)
{
    // Another process holds the second device: the first is let go again.
    hold("/dev/mtd1");
    const std::size_t held = sim_.open_descriptors();
    errno = 0;
    EXPECT_FALSE(lock(sim_, log_, {"/dev/mtd0", "/dev/mtd1"}, LockMode::exclusive, 0ms));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(log_.take(),
              "Timed out after 0 ms waiting for the lock on /dev/mtd1: another process is using the environment\n");
    EXPECT_EQ(sim_.open_descriptors(), held);
    EXPECT_TRUE(lock(sim_, log_, {"/dev/mtd0"}, LockMode::exclusive, 0ms));
    EXPECT_EQ(sim_.open_descriptors(), held) << "released on destruction";

    errno = 0;
    EXPECT_FALSE(lock(sim_, log_, {"/dev/mtd0", "/dev/missing"}, LockMode::exclusive, 0ms));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(log_.take(), "Can't open /dev/missing: No such file or directory\n");
    EXPECT_EQ(sim_.open_descriptors(), held);
}

TEST_F(SimulatedDevices, ReleaseReportsAFailingClose)
{
    std::optional<DeviceLock> held = lock(sim_, log_, {"/dev/mtd0", "/dev/mtd1"}, LockMode::shared, 0ms);
    ASSERT_TRUE(held);
    sim_.inject({flash_sim::Op::close, EIO, 0, "/dev/mtd0"});
    EXPECT_EQ(held->release(), -1);
    EXPECT_EQ(log_.take(), "I/O error on /dev/mtd0: " + env_test::error_text(EIO) + "\n");
    EXPECT_EQ(sim_.open_descriptors(), 0U) << "the other device is closed too";
}

} // namespace
