#include "standins/flash_sim/flash_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

using flash_sim::FlashSim;
using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t block = 0x100;

class FlashSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.add_device("/dev/nor", flash_sim::nor(4 * block, block));
        sim.add_device("/dev/nand", flash_sim::nand(4 * block, block, 0x40));
    }

    int open_rw(const char* path)
    {
        const int fd = sim.open(path, O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }

    static erase_info_user region(std::uint32_t start, std::uint32_t length) { return {start, length}; }

    // Makes one call of the given kind, on a fresh descriptor of path where
    // the call needs one.
    int call(Op op, const char* path)
    {
        const int fd = op == Op::open || op == Op::stat ? -1 : open_rw(path);
        Bytes buffer(0x40, 0xA5);
        const erase_info_user first = region(0, block);
        std::int64_t position = 0;
        mtd_info_user info{};
        switch (op) {
        case Op::stat: return sim.stat_path(path);
        case Op::open: return sim.open(path, O_RDWR);
        case Op::close: return sim.close(fd);
        case Op::seek: return static_cast<int>(sim.seek(fd, 0));
        case Op::read: return static_cast<int>(sim.read(fd, buffer.data(), buffer.size()));
        case Op::write: return static_cast<int>(sim.write(fd, buffer.data(), buffer.size()));
        case Op::info: return sim.get_info(fd, &info);
        case Op::bad_block: return sim.get_bad_block(fd, &position);
        case Op::unlock: return sim.unlock(fd, &first);
        case Op::erase: return sim.erase(fd, &first);
        case Op::lock: return sim.lock(fd, &first);
        }
        return -2;
    }

    FlashSim sim;
};

TEST_F(FlashSimTest, EraseSetsWholeBlocksAndRefusesMisalignedRegions)
{
    sim.seed("/dev/nor", 0, Bytes(4 * block, 0x00));
    const int fd = open_rw("/dev/nor");
    const erase_info_user two_blocks = region(block, 2 * block);
    ASSERT_EQ(sim.erase(fd, &two_blocks), 0);
    EXPECT_EQ(sim.contents("/dev/nor", 0, block), Bytes(block, 0x00));
    EXPECT_EQ(sim.contents("/dev/nor", block, 2 * block), Bytes(2 * block, 0xFF));
    EXPECT_EQ(sim.contents("/dev/nor", 3 * block, block), Bytes(block, 0x00));
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 0), 0U);
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 1), 1U);
    EXPECT_EQ(sim.erases_of_block("/dev/nor", 2), 1U);

    const erase_info_user refused[] = {
        region(1, block),         // start inside a block
        region(0, block + 1),     // length not whole blocks
        region(3 * block, 2 * block), // past the end
        region(0, 0),
    };
    for (const erase_info_user& bad : refused) {
        errno = 0;
        EXPECT_EQ(sim.erase(fd, &bad), -1) << bad.start << "+" << bad.length;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(sim.contents("/dev/nor", 0, block), Bytes(block, 0x00));
}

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
    EXPECT_EQ(sim.bytes_written("/dev/nor"), 4U);
    EXPECT_EQ(sim.bytes_read("/dev/nor"), 2U);
}

TEST_F(FlashSimTest, TransfersStopAtTheDeviceEnd)
{
    const int fd = open_rw("/dev/nor");
    Bytes buffer(8);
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
    sim.mark_bad("/dev/nand", 2);
    const int fd = open_rw("/dev/nand");
    const Bytes page(0x40, 0x5A);

    errno = 0;
    EXPECT_EQ(sim.write(fd, page.data(), 0x20), -1) << "half a page";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(sim.seek(fd, 0x10), 0x10);
    errno = 0;
    EXPECT_EQ(sim.write(fd, page.data(), page.size()), -1) << "page at an unaligned position";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(sim.seek(fd, 0x40), 0x40);
    EXPECT_EQ(sim.write(fd, page.data(), page.size()), 0x40);
    ASSERT_EQ(sim.seek(fd, 0x40), 0x40);
    EXPECT_EQ(sim.write(fd, Bytes(0x40, 0x0F).data(), 0x40), 0x40);
    EXPECT_EQ(sim.contents("/dev/nand", 0x40, 1), Bytes{0x0A}) << "a program ANDs";

    std::int64_t good = block;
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
    EXPECT_EQ(sim.stat_path("/dev/nor"), 0);
    errno = 0;
    EXPECT_EQ(sim.stat_path("/dev/none"), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(sim.open("/dev/none", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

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
        int unlock_result, unlock_errno, lock_result, lock_errno;
    } cases[] = {
        {"/dev/nor", 0, 0, 0, 0},
        {"/dev/nandsim", -1, 524, -1, 524},
        {"/dev/spinor", 0, 0, -1, EINVAL},
    };
    for (const auto& c : cases) {
        const int fd = open_rw(c.path);
        errno = 0;
        EXPECT_EQ(sim.unlock(fd, &first), c.unlock_result) << c.path;
        EXPECT_EQ(errno, c.unlock_errno) << c.path;
        errno = 0;
        EXPECT_EQ(sim.lock(fd, &first), c.lock_result) << c.path;
        EXPECT_EQ(errno, c.lock_errno) << c.path;
    }
}

TEST_F(FlashSimTest, InjectedFaultFailsOnlyTheChosenCallOnTheChosenDevice)
{
    const Op ops[] = {Op::stat, Op::open, Op::close, Op::seek, Op::read,  Op::write,
                      Op::info, Op::bad_block, Op::unlock, Op::erase, Op::lock};
    for (const Op op : ops) {
        sim.inject({op, ENXIO, 2, "/dev/nand"});
        sim.inject({op, EPERM, 0, "/dev/nor"}); // another device's fault never fires here
        const int name = static_cast<int>(op);
        EXPECT_GE(call(op, "/dev/nand"), 0) << "first call, op " << name;
        errno = 0;
        EXPECT_EQ(call(op, "/dev/nand"), -1) << "second call, op " << name;
        EXPECT_EQ(errno, ENXIO) << "op " << name;
        EXPECT_GE(call(op, "/dev/nand"), 0) << "third call, op " << name;
        sim.clear_faults();
    }
}

TEST_F(FlashSimTest, ShortTransfersMoveOnlyTheGivenCount)
{
    const int fd = open_rw("/dev/nor");
    sim.inject({Op::write, 0, 1, "", 3});
    sim.inject({Op::read, 0, 1, "", 2});
    const Bytes data{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(sim.write(fd, data.data(), data.size()), 3);
    EXPECT_EQ(sim.contents("/dev/nor", 0, 4), (Bytes{0x11, 0x22, 0x33, 0xFF}));
    Bytes buffer(4);
    ASSERT_EQ(sim.seek(fd, 0), 0);
    EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 2);
    EXPECT_EQ(sim.read(fd, buffer.data(), 2), 2) << "only the first read is short";
    EXPECT_EQ(buffer[0], 0x33);
}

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
        sim.arm_power_cut(c.cut);
        int result = 0;
        if (c.cut.op == Op::write) {
            ASSERT_EQ(sim.erase(fd, &first), 0) << c.name;
            ASSERT_EQ(sim.seek(fd, block), block) << c.name;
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
        EXPECT_EQ(sim.stat_path("/dev/nor"), -1) << c.name;

        sim.reboot();
        EXPECT_FALSE(sim.power_is_off()) << c.name;
        EXPECT_EQ(sim.open_descriptors(), 0U) << c.name;
        fd = open_rw("/dev/nor");
        Bytes buffer(8);
        EXPECT_EQ(sim.read(fd, buffer.data(), buffer.size()), 8) << c.name;
        EXPECT_EQ(buffer, c.expected_start) << c.name;
        EXPECT_EQ(sim.close(fd), 0);
    }
}

} // namespace
