/*
 * Drives a simulated set of MTD, block and UBI devices through the calls a program makes on device
 * nodes, and checks results, errno and the bytes left behind. Work goes through descriptors, while
 * seed() and contents() reach a device's bytes by path, without a descriptor and even with the
 * power off. Faults and power cuts are armed first and then hit by a later counted call. After a
 * cut, reboot() has to run and the device has to be opened again. errno is zeroed before a call
 * whose errno is checked, so a stale value cannot satisfy the check.
 */
#include "standins/flash_sim/flash_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

using flash_sim::FlashSim;
using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;

// Erase block size of the small devices. Four of them put the device end at 0x400, and a NAND page
// of 0x40 bytes gives four pages to a block.
constexpr std::uint32_t block = 0x100;

// GoogleTest builds a new fixture object for each test, so contents, erase counters, faults and
// open descriptors never carry over from one test to the next.
class FlashSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.add_device("/dev/nor", flash_sim::nor(4 * block, block));
        sim.add_device("/dev/nand", flash_sim::nand(4 * block, block, 0x40));
    }

    int open_rw(const char* path)
    {
        // The check below is an EXPECT because the fatal ASSERT macros only compile in functions
        // returning void. A failed open is therefore reported, and the negative descriptor still
        // goes to the caller.
        const int fd = sim.open(path, O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }

    static erase_info_user region(std::uint32_t start, std::uint32_t length) { return {start, length}; }

    // Makes one call of the given kind, on a fresh descriptor of path where
    // the call needs one.
    int call(Op op, const char* path)
    {
        // An open made here would itself count as a call of Op::open, so a fault set for the
        // second open would fire too early. Opening and stat therefore go by path alone, and the
        // other kinds get a descriptor first.
        const int fd = op == Op::open || op == Op::stat ? -1 : open_rw(path);
        // One whole NAND page, so that the write below, at position 0, is valid on both the NOR
        // and the NAND device.
        Bytes buffer(0x40, 0xA5);
        const erase_info_user first = region(0, block);
        std::int64_t position = 0;
        mtd_info_user info{};
        switch (op) {
        case Op::stat: {
            struct stat status {};
            return sim.stat_path(path, &status);
        }
        case Op::open:
            return sim.open(path, O_RDWR);
        case Op::close:
            return sim.close(fd);
        case Op::seek:
            return static_cast<int>(sim.seek(fd, 0));
        case Op::read:
            return static_cast<int>(sim.read(fd, buffer.data(), buffer.size()));
        case Op::write:
            return static_cast<int>(sim.write(fd, buffer.data(), buffer.size()));
        case Op::info:
            return sim.get_info(fd, &info);
        case Op::bad_block:
            return sim.get_bad_block(fd, &position);
        case Op::unlock:
            return sim.unlock(fd, &first);
        case Op::erase:
            return sim.erase(fd, &first);
        case Op::lock:
            return sim.lock(fd, &first);
        case Op::is_locked:
            return sim.is_locked(fd, &first);
        // The value -2 satisfies neither the "at least 0" nor the "equals -1" check of the fault
        // test, so an Op added to its list without a case here fails there instead of passing
        // unnoticed.
        default: // the calls of block devices and UBI volumes
            return -2;
        }
    }

    FlashSim sim;
};

TEST_F(FlashSimTest, EraseSetsWholeBlocksAndRefusesMisalignedRegions)
{
    sim.seed("/dev/nor", 0, Bytes(4 * block, 0x00));
    const int fd = open_rw("/dev/nor");
    // Covers bytes 0x100 to 0x2FF, which are blocks 1 and 2. Blocks 0 and 3 on either side must
    // keep their zeros and, for block 0, an erase count of 0.
    const erase_info_user two_blocks = region(block, 2 * block);
    ASSERT_EQ(sim.erase(fd, &two_blocks), 0);
    EXPECT_EQ(sim.contents("/dev/nor", 0, block), Bytes(block, 0x00));
    EXPECT_EQ(sim.contents("/dev/nor", block, 2 * block), Bytes(2 * block, 0xFF));
    EXPECT_EQ(sim.contents("/dev/nor", 3 * block, block), Bytes(block, 0x00));
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 0), 0U);
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 1), 1U);
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 2), 1U);

    const erase_info_user refused[] = {
        region(1, block),             // start inside a block
        region(0, block + 1),         // length not whole blocks
        region(3 * block, 2 * block), // past the end
        region(0, 0),
    };
    for (const erase_info_user& bad : refused) {
        errno = 0;
        EXPECT_EQ(sim.erase(fd, &bad), -1) << bad.start << "+" << bad.length;
        EXPECT_EQ(errno, EINVAL);
    }
    // Two of the refused regions begin in block 0 and one begins a byte into it. Its zeros show
    // that a refused erase changes nothing, not even the part that would have been valid.
    EXPECT_EQ(sim.contents("/dev/nor", 0, block), Bytes(block, 0x00));
}

// Programming ANDs the new bytes into the old ones: 0xFF becomes 0xF0 after the first write, then
// 0xF0 & 0x0F gives 0x00 and 0xF0 & 0xFF leaves 0xF0. Only an erase sets bits again.
TEST_F(FlashSimTest, NorProgrammingOnlyClearsBits)
{
    const int fd = open_rw("/dev/nor");
    const Bytes high{0xF0, 0xF0};
    const Bytes low{0x0F, 0xFF};
    ASSERT_EQ(sim.write(fd, high.data(), high.size()), 2);
    ASSERT_EQ(sim.seek(fd, 0), 0);
    ASSERT_EQ(sim.write(fd, low.data(), low.size()), 2);
    EXPECT_EQ(sim.contents("/dev/nor", 0, 2), (Bytes{0x00, 0xF0}));

    Bytes read_back(2);
    ASSERT_EQ(sim.seek(fd, 0), 0);
    ASSERT_EQ(sim.read(fd, read_back.data(), 2), 2);
    EXPECT_EQ(read_back, (Bytes{0x00, 0xF0}));
    // The counter takes the bytes transferred, not the bytes changed: the 0xFF in the second write
    // altered nothing and still counts, so two writes of 2 make 4. The look through contents() is
    // not counted as a read.
    EXPECT_EQ(sim.bytes_written("/dev/nor"), 4U);
    EXPECT_EQ(sim.bytes_read("/dev/nor"), 2U);
}

TEST_F(FlashSimTest, TransfersStopAtTheDeviceEnd)
{
    const int fd = open_rw("/dev/nor");
    Bytes buffer(8);
    // The position is 0x3FC, 4 bytes before the end. The read of 8 is cut to 4 and moves the
    // position to the end, where a read returns 0 like an end of file but a write fails with
    // ENOSPC.
    ASSERT_EQ(sim.seek(fd, 4 * block - 4), 4 * block - 4);
    EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 4);
    EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 0);
    errno = 0;
    EXPECT_EQ(sim.write(fd, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    errno = 0;
    EXPECT_EQ(sim.seek(fd, 4 * block + 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The open mode is checked on the descriptor itself: write and erase both fail with EBADF,
// although the region and the byte count would be acceptable on a writable one.
TEST_F(FlashSimTest, ReadOnlyDescriptorCannotWriteOrErase)
{
    const int fd = sim.open("/dev/nor", O_RDONLY);
    const Bytes byte{0};
    const erase_info_user first = region(0, block);
    errno = 0;
    EXPECT_EQ(sim.write(fd, byte.data(), 1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(sim.erase(fd, &first), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FlashSimTest, NandWantsWholePagesAndRefusesBadBlocks)
{
    // Block 2 covers 0x200 to 0x2FF. It is marked before the descriptor is opened and is met again
    // below by the bad block query, the erase and the write.
    sim.mark_bad("/dev/nand", 2);
    const int fd = open_rw("/dev/nand");
    const Bytes page(0x40, 0x5A);

    errno = 0;
    EXPECT_EQ(sim.write(fd, page.data(), 0x20), -1) << "half a page";
    EXPECT_EQ(errno, EINVAL);
    // The length is now a whole page, so only the position 0x10 can be the cause of the refusal.
    // The write before it had a good position and a bad length.
    ASSERT_EQ(sim.seek(fd, 0x10), 0x10);
    errno = 0;
    EXPECT_EQ(sim.write(fd, page.data(), page.size()), -1) << "page at an unaligned position";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(sim.seek(fd, 0x40), 0x40);
    EXPECT_EQ(sim.write(fd, page.data(), page.size()), 0x40);
    ASSERT_EQ(sim.seek(fd, 0x40), 0x40);
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid during the write. The page already holds 0x5A, and 0x5A & 0x0F is 0x0A.
    EXPECT_EQ(sim.write(fd, Bytes(0x40, 0x0F).data(), 0x40), 0x40);
    EXPECT_EQ(sim.contents("/dev/nand", 0x40, 1), Bytes{0x0A}) << "a program ANDs";

    std::int64_t good = block;
    // An offset inside the block, 0x207, must give the same answer as the block's start. A bad
    // block is reported as a positive result, not as a failure with -1.
    std::int64_t bad = 2 * block + 7;
    EXPECT_EQ(sim.get_bad_block(fd, &good), 0);
    EXPECT_GT(sim.get_bad_block(fd, &bad), 0);
    const erase_info_user bad_block = region(2 * block, block);
    errno = 0;
    EXPECT_EQ(sim.erase(fd, &bad_block), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_EQ(sim.seek(fd, 2 * block), 2 * block);
    errno = 0;
    EXPECT_EQ(sim.write(fd, page.data(), page.size()), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(FlashSimTest, InfoReportsTypeAndGeometry)
{
    // Built from type, size and erase size alone, this geometry shows the default write size of 1
    // that the table expects for RAM.
    sim.add_device("/dev/ram", flash_sim::Geometry{MTD_RAM, 2 * block, block});
    const struct {
        const char* path;
        std::uint8_t type;
        std::uint32_t writesize;
    } cases[] = {{"/dev/nor", MTD_NORFLASH, 1}, {"/dev/nand", MTD_NANDFLASH, 0x40}, {"/dev/ram", MTD_RAM, 1}};
    for (const auto& c : cases) {
        const int fd = sim.open(c.path, O_RDONLY);
        mtd_info_user info{};
        ASSERT_EQ(sim.get_info(fd, &info), 0);
        EXPECT_EQ(info.type, c.type) << c.path;
        EXPECT_EQ(info.erasesize, block) << c.path;
        EXPECT_EQ(info.writesize, c.writesize) << c.path;
    }
    struct stat status {};
    EXPECT_EQ(sim.stat_path("/dev/nor", &status), 0);
    errno = 0;
    EXPECT_EQ(sim.stat_path("/dev/none", &status), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(sim.open("/dev/none", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A link names the node itself, a second node the same device: both reach
// its bytes and show its device number; only a link shares the node's
// inode, and with it the node's flock.
TEST_F(FlashSimTest, LinksAndSecondNodesReachTheSameDevice)
{
    sim.add_link("/dev/env", "/dev/nor");
    sim.add_node("/dev/nor-b", "/dev/nor");
    const auto status_of = [&](const char* path) {
        struct stat status {};
        EXPECT_EQ(sim.stat_path(path, &status), 0) << path;
        return status;
    };
    // The inode identifies the node and st_rdev the device behind it. The link matches the NOR in
    // both, the second node only in st_rdev, and the NAND differs in st_rdev.
    const struct stat nor = status_of("/dev/nor");
    const struct stat link = status_of("/dev/env");
    const struct stat node = status_of("/dev/nor-b");
    const struct stat nand = status_of("/dev/nand");
    EXPECT_TRUE(S_ISCHR(nor.st_mode));
    EXPECT_EQ(link.st_ino, nor.st_ino);
    EXPECT_EQ(link.st_rdev, nor.st_rdev);
    EXPECT_NE(node.st_ino, nor.st_ino);
    EXPECT_EQ(node.st_rdev, nor.st_rdev);
    EXPECT_NE(nand.st_rdev, nor.st_rdev);

    const int through_link = open_rw("/dev/env");
    struct stat opened {};
    ASSERT_EQ(sim.fstat(through_link, &opened), 0);
    EXPECT_EQ(opened.st_ino, nor.st_ino);
    const Bytes data = {0x12, 0x34};
    ASSERT_EQ(sim.write(through_link, data.data(), data.size()), 2);
    EXPECT_EQ(sim.contents("/dev/nor-b", 0, 2), data);

    // LOCK_NB makes a conflict return at once with EWOULDBLOCK. The descriptor opened by the real
    // name shares the inode with the link, so even a shared lock is refused there.
    ASSERT_EQ(sim.flock(through_link, LOCK_EX | LOCK_NB), 0);
    const int through_name = open_rw("/dev/nor");
    const int through_node = open_rw("/dev/nor-b");
    errno = 0;
    EXPECT_EQ(sim.flock(through_name, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(sim.flock(through_node, LOCK_EX | LOCK_NB), 0) << "another inode, as the kernel has it";
    for (const int fd : {through_link, through_name, through_node})
        sim.close(fd);
}

// The three devices show three sets of fixed answers. On the plain NOR a lock succeeds, yet the
// is_locked call right after it still answers 0, so such a success does not mean that protection
// is kept. Real tracking needs the protection member used by ProtectedNorTest.
TEST_F(FlashSimTest, LockBehaviourFollowsTheDriverOption)
{
    flash_sim::Geometry nand_like = flash_sim::nand(2 * block, block, 0x40);
    nand_like.locks = flash_sim::nand_driver_locks;
    flash_sim::Geometry spi_nor = flash_sim::nor(2 * block, block);
    spi_nor.locks = flash_sim::spi_nor_driver_locks;
    sim.add_device("/dev/nandsim", nand_like);
    sim.add_device("/dev/spinor", spi_nor);
    const erase_info_user first = region(0, block);

    const struct {
        const char* path;
        int unlock_result, unlock_errno, lock_result, lock_errno, is_locked_result, is_locked_errno;
    } cases[] = {
        {"/dev/nor", 0, 0, 0, 0, 0, 0},
        {"/dev/nandsim", -1, 524, -1, 524, -1, EOPNOTSUPP},
        {"/dev/spinor", 0, 0, -1, EINVAL, 0, 0},
    };
    for (const auto& c : cases) {
        const int fd = open_rw(c.path);
        // With errno at 0 beforehand, the rows that expect 0 also prove that a successful call
        // leaves errno alone.
        errno = 0;
        EXPECT_EQ(sim.unlock(fd, &first), c.unlock_result) << c.path;
        EXPECT_EQ(errno, c.unlock_errno) << c.path;
        errno = 0;
        EXPECT_EQ(sim.lock(fd, &first), c.lock_result) << c.path;
        EXPECT_EQ(errno, c.lock_errno) << c.path;
        errno = 0;
        EXPECT_EQ(sim.is_locked(fd, &first), c.is_locked_result) << c.path;
        EXPECT_EQ(errno, c.is_locked_errno) << c.path;
    }
}

TEST_F(FlashSimTest, InjectedFaultFailsOnlyTheChosenCallOnTheChosenDevice)
{
    const Op ops[] = {Op::stat, Op::open,      Op::close,  Op::seek,  Op::read, Op::write,
                      Op::info, Op::bad_block, Op::unlock, Op::erase, Op::lock, Op::is_locked};
    for (const Op op : ops) {
        // The third field picks the call that fails: the first call passes, the second returns -1
        // with ENXIO, and the third passes again because the fault fires once.
        sim.inject({op, ENXIO, 2, "/dev/nand"});
        // EPERM differs from ENXIO on purpose of the check below: if this fault fired for the
        // NAND, errno would show which of the two was taken.
        sim.inject({op, EPERM, 0, "/dev/nor"}); // another device's fault never fires here
        const int name = static_cast<int>(op);
        EXPECT_GE(call(op, "/dev/nand"), 0) << "first call, op " << name;
        errno = 0;
        EXPECT_EQ(call(op, "/dev/nand"), -1) << "second call, op " << name;
        EXPECT_EQ(errno, ENXIO) << "op " << name;
        EXPECT_GE(call(op, "/dev/nand"), 0) << "third call, op " << name;
        // The NOR fault has not fired by now, so it would stay armed for the following rounds
        // unless it were removed.
        sim.clear_faults();
    }
}

TEST_F(FlashSimTest, ShortTransfersMoveOnlyTheGivenCount)
{
    const int fd = open_rw("/dev/nor");
    // With an error of 0 and a count in the last field, the chosen call succeeds but moves just
    // that many bytes, here 3 of 4. The fourth byte stays erased.
    sim.inject({Op::write, 0, 1, "", 3});
    sim.inject({Op::read, 0, 1, "", 2});
    const Bytes data{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(sim.write(fd, data.data(), data.size()), 3);
    EXPECT_EQ(sim.contents("/dev/nor", 0, 4), (Bytes{0x11, 0x22, 0x33, 0xFF}));
    Bytes buffer(4);
    ASSERT_EQ(sim.seek(fd, 0), 0);
    EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 2);
    // The short read advanced the position by 2, not by the 4 asked for, so this read continues at
    // offset 2 and its first byte is 0x33.
    EXPECT_EQ(sim.read(fd, buffer.data(), 2), 2) << "only the first read is short";
    EXPECT_EQ(buffer[0], 0x33);
}

// A cut without a byte count lets the chosen call finish and return its normal result before the
// power goes. With a count the call stops after that many bytes and returns -1, leaving the rest
// as it was.
TEST_F(FlashSimTest, PowerCutStopsEverythingUntilReboot)
{
    const Bytes data(8, 0x00);
    const erase_info_user first = region(0, block);
    sim.seed("/dev/nor", 0, Bytes(2 * block, 0x00));
    const struct {
        const char* name;
        flash_sim::PowerCut cut;
        int last_call_result;
        Bytes expected_start; // the first 8 bytes afterwards
    } cases[] = {
        {"after the second write", {Op::write, 2}, 8, Bytes(8, 0x00)},
        {"inside the second write, after 3 bytes", {Op::write, 2, 3}, -1, Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"after the erase", {Op::erase, 1}, 0, Bytes(8, 0xFF)},
        {"inside the erase, after 5 bytes", {Op::erase, 1, 5}, -1, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        sim.seed("/dev/nor", 0, Bytes(2 * block, 0x00));
        int fd = open_rw("/dev/nor");
        // The cut counts calls of its own kind from here on: the writes and erases of earlier
        // rounds do not matter, nor does the erase below when the cut waits for a write.
        sim.arm_power_cut(c.cut);
        int result = 0;
        if (c.cut.op == Op::write) {
            ASSERT_EQ(sim.erase(fd, &first), 0) << c.name;
            ASSERT_EQ(sim.seek(fd, block), block) << c.name;
            // Uses up the first counted write, in block 1, so that the bytes compared later in
            // block 0 come from the second write alone.
            ASSERT_EQ(sim.write(fd, data.data(), 1), 1) << c.name; // the first write
            ASSERT_EQ(sim.seek(fd, 0), 0) << c.name;
            result = static_cast<int>(sim.write(fd, data.data(), data.size()));
        } else {
            result = sim.erase(fd, &first);
        }
        EXPECT_EQ(result, c.last_call_result) << c.name;
        EXPECT_TRUE(sim.power_is_off()) << c.name;
        EXPECT_EQ(sim.contents("/dev/nor", 0, 8), c.expected_start) << c.name;
        errno = 0;
        EXPECT_EQ(sim.seek(fd, 0), -1) << c.name;
        EXPECT_EQ(errno, EIO) << c.name;
        EXPECT_EQ(sim.open("/dev/nor", O_RDONLY), -1) << c.name;
        struct stat status {};
        EXPECT_EQ(sim.stat_path("/dev/nor", &status), -1) << c.name;

        sim.reboot();
        EXPECT_FALSE(sim.power_is_off()) << c.name;
        EXPECT_EQ(sim.open_descriptors(), 0U) << c.name;
        // The reboot closed every descriptor, so the old number is of no use. Reading through a
        // new one shows that the bytes left by the cut survive the restart.
        fd = open_rw("/dev/nor");
        Bytes buffer(8);
        EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 8) << c.name;
        EXPECT_EQ(buffer, c.expected_start) << c.name;
        EXPECT_EQ(sim.close(fd), 0);
    }
}

// The board's SPI NOR: 2 MiB, top-down protection in 64 KiB steps.
class ProtectedNorTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t chip = 0x200000;
    static constexpr std::uint32_t sector = 0x1000;
    static constexpr const char* path = "/dev/mtd0";

    // Returns void so that ASSERT_GE can be used. The descriptor is kept in fd, which apply() and
    // protected_from() depend on, so this has to run before either of them.
    void add_chip(const flash_sim::Geometry& geometry = flash_sim::sst25vf016b())
    {
        sim.add_device(path, geometry);
        fd = sim.open(path, O_RDWR);
        ASSERT_GE(fd, 0);
    }

    int apply(Op op, std::uint32_t start, std::uint32_t length)
    {
        const erase_info_user region{start, length};
        return op == Op::lock     ? sim.lock(fd, &region)
               : op == Op::unlock ? sim.unlock(fd, &region)
                                  : sim.is_locked(fd, &region);
    }

    // The lowest protected address (the chip size when nothing is), as
    // MEMISLOCKED shows it sector by sector.
    std::uint32_t protected_from()
    {
        std::uint32_t from = chip;
        // Testing from > 0 first keeps the unsigned subtraction from wrapping once the whole chip
        // is protected. The walk goes down from the top and ends at the first sector that does not
        // answer 1, which fits protection that always reaches the top.
        while (from > 0 && apply(Op::is_locked, from - sector, sector) == 1)
            from -= sector;
        return from;
    }

    FlashSim sim;
    int fd = -1;
};

TEST_F(ProtectedNorTest, LocksGrowAndShrinkOnlyAsTheChipAllows)
{
    add_chip();
    // One sequence on one chip, each step starting from the protection the
    // one before left; the answers are those of the kernel's spi-nor driver
    // on the board (fw_env_target_check probe-protection asserts the main
    // ones there on every board run).
    const struct {
        const char* what;
        Op op;
        std::uint32_t start, length;
        int result_errno; // 0: success
        // The protected area ends at the top and has a size of 64 KiB times a power of two; other
        // sizes are rounded down. Unlocking 0x2000 bytes at 0x1e0000 leaves 120 KiB, of which 64
        // KiB stay, from 0x1f0000. Unlocking 0x10000 at 0x180000 leaves 448 KiB, of which 256 KiB
        // stay, from 0x1c0000. A refused step leaves the area as it was.
        std::uint32_t protected_from;
    } steps[] = {
        {"a lock below one step, though at the top", Op::lock, 0x1ff000, 0x1000, EINVAL, chip},
        {"a lock of the top step", Op::lock, 0x1f0000, 0x10000, 0, 0x1f0000},
        {"a lock that does not meet the protected area", Op::lock, 0x1e0000, 0x2000, EINVAL, 0x1f0000},
        {"a lock of the step below, meeting it", Op::lock, 0x1e0000, 0x10000, 0, 0x1e0000},
        {"an unlock of the upper step alone", Op::unlock, 0x1f0000, 0x10000, EINVAL, 0x1e0000},
        {"an unlock from the bottom of the area", Op::unlock, 0x1e0000, 0x2000, 0, 0x1f0000},
        {"a lock of 96 KiB to the top: the power of two below is held already", Op::lock, 0x1e8000, 0x18000, 0,
         0x1f0000},
        {"a lock far below the area", Op::lock, 0x1c0000, 0x1000, EINVAL, 0x1f0000},
        {"a lock of 512 KiB to the top", Op::lock, 0x180000, 0x80000, 0, 0x180000},
        {"an unlock of the lowest step: 448 KiB stay, rounded down to 256", Op::unlock, 0x180000, 0x10000, 0, 0x1c0000},
        {"an unlock of the whole chip", Op::unlock, 0, chip, 0, chip},
        {"a lock of a step less one byte", Op::lock, 0x1f0001, 0xffff, EINVAL, chip},
        {"a lock of half a step", Op::lock, 0x1f0000, 0x8000, EINVAL, chip},
        {"a lock of 124 KiB to the top protects 64 KiB, short of its start", Op::lock, 0x1e1000, 0x1f000, 0, 0x1f0000},
        {"a lock of the whole chip", Op::lock, 0, chip, 0, 0},
        {"an unlock above the bottom of the whole chip", Op::unlock, 0x1f0000, 0x10000, EINVAL, 0},
        {"an unlock of the first sector: 1 MiB stays", Op::unlock, 0, sector, 0, 0x100000},
        {"an unlock of what is unlocked already", Op::unlock, 0, 0x100000, 0, 0x100000},
        {"an empty lock", Op::lock, 0, 0, 0, 0x100000},
        {"a lock past the chip's end", Op::lock, 0x1f0000, 0x20000, EINVAL, 0x100000},
        {"an unlock past the chip's end", Op::unlock, chip, sector, EINVAL, 0x100000},
    };
    for (const auto& step : steps) {
        errno = 0;
        const int result = apply(step.op, step.start, step.length);
        EXPECT_EQ(result, step.result_errno == 0 ? 0 : -1) << step.what;
        // Has to be read before protected_from(), whose own calls could overwrite errno.
        EXPECT_EQ(errno, step.result_errno) << step.what;
        EXPECT_EQ(protected_from(), step.protected_from) << step.what;
    }
}

// The answer is 1 only when the entire range is protected. The range 0x1ef000 to 0x1f0fff has one
// sector on each side of the boundary and gives 0, as does an empty range inside the area.
TEST_F(ProtectedNorTest, IsLockedAnswersForTheWholeRange)
{
    add_chip();
    ASSERT_EQ(apply(Op::lock, 0x1f0000, 0x10000), 0);
    const struct {
        std::uint32_t start, length;
        int result;
    } cases[] = {
        {0x1f8000, 0x1000, 1}, {0x1f0000, 0x10000, 1}, {0x1ef000, 0x2000, 0},
        {0, chip, 0},          {0x1f0000, 0, 0},       {0x1f0000, 0x20000, -1}, // past the end: EINVAL
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(apply(Op::is_locked, c.start, c.length), c.result) << std::hex << c.start << "+" << c.length;
        EXPECT_EQ(errno, c.result < 0 ? EINVAL : 0) << std::hex << c.start << "+" << c.length;
    }
}

TEST_F(ProtectedNorTest, ProtectedBlocksIgnoreWritesAndErasesWhileReportingSuccess)
{
    for (const bool erases_protected : {false, true}) {
        // A new simulator drops the earlier device, its protection and its descriptors, so both
        // rounds start with the same path on an unprotected chip.
        sim = FlashSim{};
        flash_sim::Geometry geometry = flash_sim::sst25vf016b();
        geometry.protection->erases_protected_blocks = erases_protected;
        add_chip(geometry);
        const std::uint32_t boundary = 0x1e0000;
        sim.seed(path, boundary - sector, Bytes(2 * sector, 0x00));
        // Protects 0x20000 bytes, or 128 KiB, a size the chip can hold exactly, so the area begins
        // at the boundary and nothing is rounded.
        ASSERT_EQ(apply(Op::lock, boundary, chip - boundary), 0);

        ASSERT_EQ(sim.seek(fd, boundary - 2), boundary - 2);
        EXPECT_EQ(sim.write(fd, Bytes(4, 0x00).data(), 4), 4) << "a write across the boundary";
        const erase_info_user both = {boundary - sector, 2 * sector};
        EXPECT_EQ(sim.erase(fd, &both), 0);
        EXPECT_EQ(sim.contents(path, boundary - sector, sector), Bytes(sector, 0xFF));
        EXPECT_EQ(sim.contents(path, boundary, sector), Bytes(sector, erases_protected ? 0xFF : 0x00))
            << "erases_protected_blocks " << erases_protected;

        ASSERT_EQ(sim.seek(fd, boundary - 2), boundary - 2);
        // Two bytes land below the boundary and become 0x5A, and two above it are dropped although
        // 4 is returned. The round that erased the upper sector proves the drop: 0xFF would have
        // turned into 0x5A, whereas 0x00 stays 0x00 under an AND anyway.
        EXPECT_EQ(sim.write(fd, Bytes(4, 0x5A).data(), 4), 4);
        EXPECT_EQ(sim.contents(path, boundary - 2, 4),
                  (Bytes{0x5A, 0x5A, erases_protected ? std::uint8_t{0xFF} : std::uint8_t{0x00},
                         erases_protected ? std::uint8_t{0xFF} : std::uint8_t{0x00}}))
            << "erases_protected_blocks " << erases_protected;

        sim.reboot();
        fd = sim.open(path, O_RDWR);
        EXPECT_EQ(protected_from(), boundary) << "the status register keeps the protection through a reboot";
    }
}

// Each row breaks one rule. The first three leave the lock answers at their default, and the last
// uses a valid step of two blocks, so only its fixed answers can cause the exception.
TEST_F(FlashSimTest, ProtectionNeedsAStepTheChipCanHold)
{
    const struct {
        const char* what;
        std::uint32_t step;
        flash_sim::LockBehaviour locks;
    } refused[] = {
        {"a step that is not a power of two", 3 * block, {}},
        {"a step below the erase block", block / 2, {}},
        {"a step above the chip", 8 * block, {}},
        {"fixed lock answers beside it", 2 * block, flash_sim::spi_nor_driver_locks},
    };
    for (const auto& c : refused) {
        flash_sim::Geometry geometry = flash_sim::nor(4 * block, block);
        geometry.protection = flash_sim::TopDownProtection{c.step};
        geometry.locks = c.locks;
        EXPECT_THROW(sim.add_device("/dev/chip", geometry), std::invalid_argument) << c.what;
    }
}

TEST_F(FlashSimTest, PowerCutInsideAnEraseLeavesWholeBlocksWhenErasingBlockByBlock)
{
    const struct {
        bool block_by_block;
        std::size_t cut_after;
        // A cut after 0x180 bytes leaves 0x180 erased when the erase runs byte by byte, but only
        // the finished block of 0x100 when it goes block by block. After 0xFF bytes no block is
        // finished, so nothing is erased.
        std::uint32_t erased; // bytes from the region's start
    } cases[] = {
        {false, block + block / 2, block + block / 2},
        {true, block + block / 2, block},
        {true, block - 1, 0},
        {true, 2 * block, 2 * block},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        flash_sim::Geometry geometry = flash_sim::nor(4 * block, block);
        geometry.erases_block_by_block = c.block_by_block;
        fresh.add_device("/dev/nor", geometry);
        fresh.seed("/dev/nor", 0, Bytes(4 * block, 0x00));
        const int fd = fresh.open("/dev/nor", O_RDWR);
        fresh.arm_power_cut({Op::erase, 1, c.cut_after});
        const erase_info_user three_blocks = region(0, 3 * block);
        EXPECT_EQ(fresh.erase(fd, &three_blocks), -1);
        fresh.reboot();
        Bytes expected(4 * block, 0x00);
        std::fill_n(expected.begin(), c.erased, std::uint8_t{0xFF});
        EXPECT_EQ(fresh.contents("/dev/nor", 0, 4 * block), expected)
            << "block by block " << c.block_by_block << ", cut after " << c.cut_after;
        // Block 1 starts at 0x100, so it is counted once the erase got beyond that offset. In the
        // first row it counts although only half of it was erased.
        EXPECT_EQ(fresh.erases_of_block("/dev/nor", 1), c.erased > block ? 1U : 0U);
    }
}

// A block device: written in place, its read-only state the kernel's or
// its force_ro switch's, a cut write keeping its whole sectors.
TEST(FlashSimBlock, WritesInPlaceUnlessReadOnly)
{
    FlashSim sim;
    flash_sim::Geometry boot = flash_sim::block_device(0x2000);
    boot.force_ro = true;
    sim.add_device("/dev/mmcblk0", flash_sim::block_device(0x2000));
    sim.add_device("/dev/mmcblk0boot0", boot);
    struct stat status {};
    ASSERT_EQ(sim.stat_path("/dev/mmcblk0boot0", &status), 0);
    EXPECT_TRUE(S_ISBLK(status.st_mode));
    const fwenv::DeviceIdentity identity = fwenv::identity_of(status);

    const int disk = sim.open("/dev/mmcblk0", O_RDWR);
    const Bytes low{0x0F, 0x0F};
    // The offset is odd and lies inside a sector, which a block device accepts. The second write
    // replaces 0xF0 with 0x0F, where NOR would have ended at 0x00.
    ASSERT_EQ(sim.pwrite(disk, Bytes{0xF0, 0xF0}.data(), 2, 0x1001), 2);
    ASSERT_EQ(sim.pwrite(disk, low.data(), 2, 0x1001), 2);
    EXPECT_EQ(sim.contents("/dev/mmcblk0", 0x1000, 4), (Bytes{0xFF, 0x0F, 0x0F, 0xFF})) << "written over, no AND";
    Bytes back(2);
    EXPECT_EQ(sim.pread(disk, back.data(), 2, 0x1001), 2);
    EXPECT_EQ(back, low);
    std::uint64_t size = 0;
    EXPECT_EQ(sim.get_size(disk, &size), 0);
    EXPECT_EQ(size, 0x2000U);

    // Opening for writing succeeds on a read-only device; the refusal comes with the write, as
    // EPERM.
    const int boot_fd = sim.open("/dev/mmcblk0boot0", O_RDWR);
    int read_only = 0;
    ASSERT_EQ(sim.get_read_only(boot_fd, &read_only), 0);
    EXPECT_EQ(read_only, 1);
    errno = 0;
    EXPECT_EQ(sim.pwrite(boot_fd, low.data(), 2, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(sim.read_force_ro(identity), 1);
    // The switch is found by the device's identity, not by a descriptor. The change therefore
    // takes effect on boot_fd, which was opened before it.
    ASSERT_EQ(sim.write_force_ro(identity, false), 0);
    ASSERT_EQ(sim.get_read_only(boot_fd, &read_only), 0);
    EXPECT_EQ(read_only, 0);
    EXPECT_EQ(sim.pwrite(boot_fd, low.data(), 2, 0), 2);
    ASSERT_EQ(sim.stat_path("/dev/mmcblk0", &status), 0);
    errno = 0;
    EXPECT_EQ(sim.read_force_ro(fwenv::identity_of(status)), -1) << "the user area has no switch here";
    EXPECT_EQ(errno, ENOENT);

    // The write starts at 0x100, so 0x300 bytes bring it to 0x400, exactly a sector boundary. Of
    // the 0x400 bytes compared, the first 0x300 are zero and the last 0x100 are still 0xFF.
    sim.arm_power_cut({Op::write, 1, 0x300});
    EXPECT_EQ(sim.pwrite(disk, Bytes(0x400, 0x00).data(), 0x400, 0x100), -1);
    sim.reboot();
    EXPECT_EQ(sim.contents("/dev/mmcblk0", 0x100, 0x400), [] {
        Bytes expected(0x400, 0xFF);
        std::fill_n(expected.begin(), 0x300, 0x00); // up to the sector at 0x400
        return expected;
    }()) << "the sectors before the cut";
}

// A UBI volume: changed only by an update of the whole volume or the atomic
// change of one logical erase block, each through the volume's only
// descriptor.
TEST(FlashSimUbi, ChangesByUpdateOrAtomicBlockChangeOnly)
{
    constexpr std::uint32_t leb = 0x800;
    FlashSim sim;
    sim.add_device("/dev/ubi0_0", flash_sim::ubi_volume(4, leb));
    flash_sim::Geometry fixed = flash_sim::ubi_volume(4, leb);
    fixed.static_volume = true;
    sim.add_device("/dev/ubi0_1", fixed);
    struct stat status {};
    ASSERT_EQ(sim.stat_path("/dev/ubi0_0", &status), 0);
    fwenv::UbiVolume volume{};
    // A result of 1 means that the identity belongs to a UBI volume and that the structure was
    // filled in; the size is in bytes, here 0x2000.
    ASSERT_EQ(sim.ubi_volume(fwenv::identity_of(status), &volume), 1);
    EXPECT_EQ(volume.size, 4U * leb);
    EXPECT_EQ(volume.leb_size, leb);
    EXPECT_FALSE(volume.is_static);

    const int fd = sim.open("/dev/ubi0_0", O_RDWR);
    const Bytes data(0x10, 0x5A);
    errno = 0;
    EXPECT_EQ(sim.write(fd, data.data(), data.size()), -1) << "no direct writes";
    EXPECT_EQ(errno, EPERM);
    const int reader = sim.open("/dev/ubi0_0", O_RDONLY);
    errno = 0;
    EXPECT_EQ(sim.start_leb_change(fd, 1, 0x10), -1) << "another descriptor has the volume open";
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(sim.close(reader), 0);

    // Announces 0x10 bytes for logical block 1. The writes that follow are collected and reach the
    // block only when the announced count is complete, so after 8 bytes it still reads 0xFF.
    ASSERT_EQ(sim.start_leb_change(fd, 1, 0x10), 0);
    ASSERT_EQ(sim.write(fd, data.data(), 8), 8);
    EXPECT_EQ(sim.contents("/dev/ubi0_0", leb, 1), Bytes{0xFF}) << "the block changes once complete";
    ASSERT_EQ(sim.write(fd, data.data(), 8), 8);
    Bytes data_then_erased(data);
    // One byte more than the data, to show that the rest of the block is erased rather than left
    // with older contents.
    data_then_erased.push_back(0xFF);
    EXPECT_EQ(sim.contents("/dev/ubi0_0", leb, 0x11), data_then_erased);

    sim.arm_power_cut({Op::write, 1, 4});
    // Starting the update sets the marker at once. The cut then stops the first write after 4
    // bytes, well short of the 0x20 announced, and the marker outlasts the reboot.
    ASSERT_EQ(sim.start_volume_update(fd, 0x20), 0);
    EXPECT_TRUE(sim.update_marker("/dev/ubi0_0"));
    EXPECT_EQ(sim.write(fd, data.data(), data.size()), -1);
    sim.reboot();
    EXPECT_TRUE(sim.update_marker("/dev/ubi0_0")) << "the update was not completed";
    const int after = sim.open("/dev/ubi0_0", O_RDONLY);
    Bytes back(4);
    errno = 0;
    EXPECT_EQ(sim.read(after, back.data(), back.size()), -1) << "an interrupted update leaves nothing readable";
    EXPECT_EQ(errno, EBADF);
    // Needed before the next update, which must have the volume's only descriptor. The older fd
    // needs no close because the reboot already dropped it.
    ASSERT_EQ(sim.close(after), 0);
    const int again = sim.open("/dev/ubi0_0", O_RDWR);
    // A new update is the way out of the interrupted state: once all 0x10 announced bytes are
    // written, the marker clears and the volume can be read again.
    ASSERT_EQ(sim.start_volume_update(again, 0x10), 0);
    ASSERT_EQ(sim.write(again, data.data(), data.size()), 0x10);
    EXPECT_FALSE(sim.update_marker("/dev/ubi0_0"));
    EXPECT_EQ(sim.contents("/dev/ubi0_0", 0, 0x11), data_then_erased);

    const int fixed_fd = sim.open("/dev/ubi0_1", O_RDWR);
    errno = 0;
    EXPECT_EQ(sim.start_leb_change(fixed_fd, 0, 0x10), -1);
    EXPECT_EQ(errno, EROFS) << "a static volume takes no atomic change";
}

} // namespace
