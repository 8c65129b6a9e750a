/*
 * Checks lock_devices and DeviceLock from two sides. Most tests lock real temporary files through
 * two ports, so that the kernel's flock decides who waits, who shares and who times out. The last
 * one uses simulated flash, whose count of open descriptors shows that neither a failed nor a
 * finished lock leaves one behind.
 */
#include "firmware_env/device_lock.h"

#include "firmware_env/flash/image_file_port.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using fwenv::DeviceLock;
using fwenv::LockFailure;
using fwenv::LockMode;

// Gives each test two fresh image files and two ports that contend for them.
class ImageFiles : public testing::Test {
protected:
    ImageFiles()
    {
        for (const char* name : {"env0.img", "env1.img"})
            dir_.write(name, "image");
    }

    std::string file(const char* name) const { return (dir_.path() / name).string(); }

    // Each port stands for a process of its own: its descriptors are open
    // file descriptions of their own, which flock keeps apart.
    fwenv::ImageFilePort first_{MTD_NORFLASH};
    fwenv::ImageFilePort second_{MTD_NORFLASH};

private:
    test_support::TempDir dir_;
};

// While both files are held, either mode is refused; once the inner scope destroys the holder, the
// same lock succeeds at once.
TEST_F(ImageFiles, ExclusiveLockKeepsOthersOutUntilReleased)
{
    const std::vector<std::string> both{file("env0.img"), file("env1.img")};
    {
        auto held = fwenv::lock_devices(first_, both, LockMode::exclusive, 0ms);
        ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
        for (const LockMode mode : {LockMode::shared, LockMode::exclusive}) {
            // Asks for the second file alone, which shows that the holder locked more than the
            // first path.
            const auto refused = fwenv::lock_devices(second_, {both.begin() + 1, both.end()}, mode, 30ms);
            ASSERT_TRUE(std::holds_alternative<LockFailure>(refused));
            EXPECT_EQ(std::get<LockFailure>(refused).error, ETIMEDOUT);
            EXPECT_EQ(std::get<LockFailure>(refused).message, "Timed out after 0.03 s waiting for the lock on " +
                                                                  both[1] +
                                                                  ": another process is using the environment\n");
        }
    }
    EXPECT_TRUE(std::holds_alternative<DeviceLock>(fwenv::lock_devices(second_, both, LockMode::exclusive, 0ms)));
}

// A timeout of 0 makes each request a single attempt, so the results show mode compatibility and
// not waiting.
TEST_F(ImageFiles, ReadersShareButKeepWritersOut)
{
    const std::vector<std::string> one{file("env0.img")};
    const auto reader = fwenv::lock_devices(first_, one, LockMode::shared, 0ms);
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(reader));
    EXPECT_TRUE(std::holds_alternative<DeviceLock>(fwenv::lock_devices(second_, one, LockMode::shared, 0ms)));
    EXPECT_TRUE(std::holds_alternative<LockFailure>(fwenv::lock_devices(second_, one, LockMode::exclusive, 0ms)));
}

// The third path repeats the first. If it were locked through a descriptor of its own, the
// exclusive request would block on itself and fail with the 0 ms timeout.
TEST_F(ImageFiles, OneFileNamedTwiceIsLockedOnce)
{
    // Each path gets the descriptor of its file, which reads go through.
    const std::vector<std::string> paths{file("env0.img"), file("env1.img"), file("env0.img")};
    const auto held = fwenv::lock_devices(first_, paths, LockMode::exclusive, 0ms);
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(held));
    const DeviceLock& lock = std::get<DeviceLock>(held);
    EXPECT_EQ(lock.descriptor(0), lock.descriptor(2));
    EXPECT_NE(lock.descriptor(0), lock.descriptor(1));
    char byte = 0;
    // Index 2 leads to the descriptor opened for index 0, still at offset 0, so the read gives the
    // first letter of "image".
    EXPECT_EQ(first_.read(lock.descriptor(2), &byte, 1), 1);
    EXPECT_EQ(byte, 'i');
}

// The waiter's bound of 10 s is far above the 50 ms hold, so success depends on the release being
// noticed and not on exact timing.
TEST_F(ImageFiles, WaiterGetsTheLockOnceItIsReleased)
{
    const std::vector<std::string> one{file("env0.img")};
    std::optional<DeviceLock> held;
    // Moves the lock out of the returned temporary, which then owns no descriptors and cannot
    // release it when it is destroyed.
    held.emplace(std::get<DeviceLock>(fwenv::lock_devices(first_, one, LockMode::exclusive, 0ms)));
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    });
    const auto waited = fwenv::lock_devices(second_, one, LockMode::exclusive, 10s);
    release.join();
    EXPECT_TRUE(std::holds_alternative<DeviceLock>(waited));
}

// Without a common order, one thread could hold env0.img and the other env1.img, each waiting for
// the other's file until its 10 s ran out and failures rose.
TEST_F(ImageFiles, CopiesListedInEitherOrderNeverDeadlock)
{
    const std::vector<std::string> forward{file("env0.img"), file("env1.img")};
    const std::vector<std::string> backward{file("env1.img"), file("env0.img")};
    std::atomic<int> failures{0};
    const auto hammer = [&](fwenv::ImageFilePort& port, const std::vector<std::string>& paths) {
        // Each lock is a temporary released at the end of the condition, so the two threads keep
        // colliding over many rounds.
        for (int round = 0; round < 200; ++round)
            if (!std::holds_alternative<DeviceLock>(fwenv::lock_devices(port, paths, LockMode::exclusive, 10s)))
                ++failures;
    };
    std::thread one(hammer, std::ref(first_), std::cref(forward));
    std::thread two(hammer, std::ref(second_), std::cref(backward));
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
}

// The first path opens and the second does not, so the failure comes with one descriptor already
// open that has to be closed.
TEST(DeviceLock, FailureLeavesNothingOpenOrLocked)
{
    flash_sim::FlashSim sim;
    sim.add_device("/dev/mtd0", flash_sim::nor(0x10000, 0x1000));
    const std::vector<std::string> paths{"/dev/mtd0", "/dev/missing"};
    const auto failed = fwenv::lock_devices(sim, paths, LockMode::exclusive, 0ms);
    ASSERT_TRUE(std::holds_alternative<LockFailure>(failed));
    EXPECT_EQ(std::get<LockFailure>(failed).message, "Can't open /dev/missing: No such file or directory\n");
    EXPECT_EQ(std::get<LockFailure>(failed).error, ENOENT);
    EXPECT_EQ(sim.open_descriptors(), 0U);
    // Locking the first device again at once shows that the failed call left no lock on it.
    EXPECT_TRUE(std::holds_alternative<DeviceLock>(
        fwenv::lock_devices(sim, std::span(paths).first(1), LockMode::exclusive, 0ms)));
    EXPECT_EQ(sim.open_descriptors(), 0U) << "released on destruction";
}

} // namespace
