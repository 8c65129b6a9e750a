/*
 * Runs single-copy flash reads and writes against an in-memory flash simulator and checks the
 * return value, the printed message, the bytes left on the flash and the number of device calls. A
 * test adds a device to a FlashSim, may seed bytes, mark blocks bad or inject a fault, describes
 * the copy in an env_device row, and passes both to access_row with O_RDONLY or O_RDWR. Tests
 * built on a case table make a new simulator for each case, because call counts, erase counts and
 * pending faults belong to the simulator and would leak into the next case. The other tests use
 * the simulator, row and buffer of the fixture, which GoogleTest constructs anew for each test.
 */
#include "firmware_env/flash/flash_access.h"

#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using flash_sim::FlashSim;
using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;

// Erase block size of the simulated devices and of the rows that describe them. With 0x100, a
// position shows its block and in-block offset at a glance: 0x120 is byte 0x20 of block 1.
constexpr std::uint32_t block = 0x100;
constexpr const char* dev0 = "/dev/mtd0";

using env_test::access_row;
using env_test::error_text;
using env_test::pattern;
using Outcome = env_test::FlashOutcome;

class FlashAccessTest : public ::testing::Test {
protected:
    // One row of the device table.
    void set_row(int d, const char* path, std::uint32_t offset, std::uint32_t image_size, std::uint32_t sector_count)
    {
        // The sector size is not a parameter: a row must agree with the erase block size of the
        // device added to sim, and that is block throughout.
        fwenv::env_device& row = rows[d];
        row.path = path;
        row.offset = offset;
        row.image_size = image_size;
        row.sector_size = block;
        row.sector_count = sector_count;
    }

    // Reads or writes image as row 0's one copy.
    Outcome run(int mode) { return access_row(sim, rows[0], image, mode, &type); }

    FlashSim sim;
    fwenv::env_device rows[2]{};
    // Destination of a read and source of a write. Each test sizes it to the row's image_size
    // before it calls run().
    Bytes image;
    // Starts at 0 so that a test can tell a type that was recorded from one that was left alone.
    std::uint8_t type = 0; // the MTD type the device showed
};

// ---- Reading -------------------------------------------------------------

struct ReadCase {
    const char* name;
    // Called after the device has been added, since some cases mark blocks of that device bad.
    std::function<void(FlashSim&)> setup;
    int result;
    // Compared as a prefix of the printed text. Where the text is known in full it ends in a
    // newline, which pins the end of the line too.
    std::string message;
};

TEST_F(FlashAccessTest, ReadFailuresNameTheirCauseAndCloseTheDevice)
{
    const ReadCase cases[] = {
        {"device cannot be opened",
         [](FlashSim& s) {
             s.inject({Op::open, ENOENT});
         },
         -1, "Can't open /dev/mtd0: " + error_text(ENOENT) + "\n"},
        {"not an MTD device",
         [](FlashSim& s) {
             // ENOTTY is what an ioctl gives on a descriptor that does not support the request, so
             // this errno alone earns the second line saying that the path is no MTD device. The
             // EIO case below expects just the first line.
             s.inject({Op::info, ENOTTY});
         },
         -1, "Cannot get MTD information: " + error_text(ENOTTY) + "\n/dev/mtd0 is not an MTD device\n"},
        {"MTD information fails",
         [](FlashSim& s) {
             s.inject({Op::info, EIO});
         },
         -1, "Cannot get MTD information: " + error_text(EIO) + "\n"},
        {"bad-block query fails",
         [](FlashSim& s) {
             s.inject({Op::bad_block, EIO});
         },
         -1, "Cannot read bad block mark: " + error_text(EIO) + "\n"},
        {"short read",
         [](FlashSim& s) {
             // An errno of 0 with a length of 10: the read succeeds but delivers fewer bytes than
             // asked for. No errno belongs to that, so the expected message stops before the errno
             // text.
             s.inject({Op::read, 0, 0, "", 10});
         },
         -1, "Read error on /dev/mtd0: "},
        {"read fails",
         [](FlashSim& s) {
             s.inject({Op::read, EBADMSG});
         },
         -1, "Read error on /dev/mtd0: " + error_text(EBADMSG) + "\n"},
        {"too few good blocks",
         [](FlashSim& s) {
             // The image starts at 0x40 and is 0x200 bytes long, so it needs 0xC0, 0x100 and 0x40
             // bytes from three good blocks. The row reserves blocks 0 to 2, and with two of them
             // bad the read cannot be completed.
             s.mark_bad(dev0, 1);
             s.mark_bad(dev0, 2);
         },
         -1, "Too few good blocks within range\n"},
        {"close fails after a good read",
         [](FlashSim& s) {
             // The data has arrived by now, yet a failing close still turns the result into -1.
             // The descriptor must count as closed all the same, which the check of
             // open_descriptors() below covers.
             s.inject({Op::close, EIO});
         },
         -1, "I/O error on /dev/mtd0: " + error_text(EIO) + "\n"},
    };
    for (const ReadCase& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nand(8 * block, block, 0x20));
        fwenv::env_device row{"/dev/mtd0", 0x40, 2 * block, block, 3};
        Bytes buffer(2 * block);
        c.setup(fresh);
        const auto [result, message] = access_row(fresh, row, buffer, O_RDONLY);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name;
        // The message of a short read ends in the errno text the test does
        // not know: one line either way.
        const auto lines = std::max<std::ptrdiff_t>(1, std::count(c.message.begin(), c.message.end(), '\n'));
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), lines) << c.name << ": one message";
        EXPECT_EQ(message.back(), '\n') << c.name;
        EXPECT_EQ(fresh.open_descriptors(), 0U) << c.name;
    }
}

TEST_F(FlashAccessTest, NorImageIsReadWithOneReadAndTypeIsRecorded)
{
    sim.add_device(dev0, flash_sim::nor(4 * block, block));
    const Bytes stored = pattern(0x150, 1);
    sim.seed(dev0, 0x30, stored);
    // The image runs from 0x30 to 0x180 and so crosses the block boundary at 0x100. A reader that
    // split NOR reads at block boundaries would need two reads, and the count below would show it.
    set_row(0, dev0, 0x30, 0x150, 2);
    image.assign(0x150, 0);

    const Outcome read = run(O_RDONLY);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.message, "");
    EXPECT_EQ(image, stored);
    EXPECT_EQ(type, MTD_NORFLASH);
    EXPECT_EQ(sim.calls(Op::read), 1U);
    EXPECT_EQ(sim.open_flags(), std::vector<int>{O_RDONLY | O_CLOEXEC}) << "read-only, close-on-exec, no other flags";
    EXPECT_EQ(sim.calls(Op::bad_block), 0U) << "NOR has no bad blocks to ask about";
    EXPECT_EQ(sim.bytes_read(dev0), 0x150U);
}

TEST_F(FlashAccessTest, NandReadPassesOverBadBlocksChunkByChunk)
{
    // Image of 0x220 bytes at in-block offset 0x40: 0xC0 bytes of the first
    // good block, one whole block, then 0x60 bytes. Block 0 and 2 are bad.
    sim.add_device(dev0, flash_sim::nand(8 * block, block, 0x20));
    sim.mark_bad(dev0, 0);
    sim.mark_bad(dev0, 2);
    const Bytes stored = pattern(0x220, 9);
    sim.seed(dev0, 1 * block + 0x40, {stored.data(), 0xC0});
    sim.seed(dev0, 3 * block, {stored.data() + 0xC0, block});
    sim.seed(dev0, 4 * block, {stored.data() + 0x1C0, 0x60});
    // The range covers blocks 0 to 4; without the bad ones it leaves 1, 3 and 4, exactly as many
    // as the image needs. The row's offset points into bad block 0, so its in-block part, 0x40,
    // must be carried over to block 1, while later chunks start at the beginning of their block.
    set_row(0, dev0, 0x40, 0x220, 5);
    image.assign(0x220, 0);

    const Outcome read = run(O_RDONLY);
    EXPECT_EQ(read.result, 0) << read.message;
    EXPECT_EQ(image, stored);
    EXPECT_EQ(type, MTD_NANDFLASH);
    EXPECT_EQ(sim.calls(Op::read), 3U);
}

TEST_F(FlashAccessTest, UnsupportedTypeIsRefusedBeforeAnythingIsRead)
{
    sim.add_device(dev0, flash_sim::Geometry{MTD_RAM, 2 * block, block});
    set_row(0, dev0, 0, block, 1);
    image.assign(block, 0);
    const Outcome read = run(O_RDONLY);
    EXPECT_EQ(read.result, -1);
    EXPECT_EQ(read.message, "Unsupported flash type 1\n");
    EXPECT_EQ(sim.bytes_read(dev0), 0U);
    // The device did report a type, 1, but a refused type is not handed to the caller: the
    // variable keeps its initial 0.
    EXPECT_EQ(type, 0);
}

TEST_F(FlashAccessTest, PositionsAtOrAbove2GiBFailTheRangeTest)
{
    // Each row puts the end of the image or of the reserved range at or above 2^31. For the NAND
    // rows the top is 0x100 + 0x7FFFFF * 0x100 = 0x80000000. Where the sum wraps, 0xFFFFFF00 +
    // 0x200 would be 0x100 in 32 bits and look like a valid position, so the test has to be made
    // in wider arithmetic. The last row reports the read's message because 0x80 bytes do not fill
    // a block, and the read-back that this calls for meets the limit first.
    const struct {
        const char* name;
        std::uint8_t type;
        std::uint32_t offset, image_size, sector_count;
        int mode;
        const char* message;
    } cases[] = {
        {"NOR read ending at 2^31", MTD_NORFLASH, 0x7FFFFF00, 0x100, 1, O_RDONLY, "Too few good blocks within range\n"},
        {"NOR read whose end wraps", MTD_NORFLASH, 0xFFFFFF00, 0x200, 2, O_RDONLY,
         "Too few good blocks within range\n"},
        {"NAND read, range top at 2^31", MTD_NANDFLASH, 0x100, 0x80, 0x7FFFFF, O_RDONLY,
         "Too few good blocks within range\n"},
        {"NOR write, range top at 2^31", MTD_NORFLASH, 0x7FFFFF00, 0x100, 1, O_RDWR,
         "End of range reached, aborting\n"},
        {"NOR write, range top wraps", MTD_NORFLASH, 0xFFFFFF00, 0x100, 2, O_RDWR, "End of range reached, aborting\n"},
        {"NAND write of whole blocks, range top at 2^31", MTD_NANDFLASH, 0x100, 0x100, 0x7FFFFF, O_RDWR,
         "End of range reached, aborting\n"},
        {"NAND write with read-back, range top beyond 32 bits", MTD_NANDFLASH, 0x100, 0x80, 0xFFFFFFFF, O_RDWR,
         "Too few good blocks within range\n"},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, c.type == MTD_NANDFLASH ? flash_sim::nand(4 * block, block, 0x20)
                                                       : flash_sim::nor(4 * block, block));
        fwenv::env_device row{"/dev/mtd0", c.offset, c.image_size, block, c.sector_count};
        Bytes buffer(c.image_size, 0x11);
        const auto [result, message] = access_row(fresh, row, buffer, c.mode);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(result, -1) << c.name;
        // The refusal must come before the flash is touched; the counts are unsigned, so a sum of
        // 0 means that each of them is 0.
        EXPECT_EQ(fresh.calls(Op::read) + fresh.calls(Op::erase) + fresh.calls(Op::write), 0U) << c.name;
    }
}

// ---- Writing one copy ----------------------------------------------------

TEST_F(FlashAccessTest, NorWriteErasesTheReservedRangeOnceAndKeepsWhatLiesOutsideTheImage)
{
    const struct {
        const char* name;
        std::uint32_t offset, image_size, sector_count;
        // What is read before the erase so that it can be put back: nothing when the image fills
        // the reserved range exactly, otherwise the whole range. An image of 0x90 bytes at 0x20 in
        // one block costs 0x100, and a one-block image in a range of three costs 0x300.
        std::uint64_t bytes_read_back;
    } cases[] = {
        {"image fills one block at a boundary", block, block, 1, 0},
        {"image smaller than its block", block + 0x20, 0x90, 1, block},
        {"image spans two blocks", block, 2 * block, 2, 0},
        {"image spans two blocks from inside the first", block + 0x80, 0x100, 2, 2 * block},
        {"range reserves more blocks than the image uses", block, block, 3, 3 * block},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nor(8 * block, block));
        const Bytes old_flash = pattern(8 * block, 0x40);
        fresh.seed(dev0, 0, old_flash);
        fwenv::env_device row{"/dev/mtd0", c.offset, c.image_size, block, c.sector_count};
        Bytes buffer = pattern(c.image_size, 0x99);

        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(message, "") << c.name;
        EXPECT_EQ(result, 0) << c.name;

        Bytes expected = old_flash;
        // All bytes but the image's own must come out as they were, including those inside the
        // erased blocks, which survive only because the write puts them back.
        std::copy(buffer.begin(), buffer.end(), expected.begin() + c.offset);
        EXPECT_EQ(fresh.contents(dev0, 0, 8 * block), expected) << c.name;
        EXPECT_EQ(fresh.calls(Op::unlock), 1U) << c.name;
        EXPECT_EQ(fresh.calls(Op::erase), 1U) << c.name;
        EXPECT_EQ(fresh.calls(Op::write), 1U) << c.name;
        EXPECT_EQ(fresh.calls(Op::lock), 1U) << c.name;
        // For the last case this is 0x300 bytes kept plus 0x300 verified, 0x600 in all.
        // Verification covers the reserved range and not just the image, since the erase and the
        // write touched all of it.
        EXPECT_EQ(fresh.bytes_read(dev0), c.bytes_read_back + c.sector_count * block)
            << c.name << ": what the write keeps, then the whole range verified";
        for (std::uint32_t b = 0; b < 8; ++b) {
            // The range starts at the block that holds the offset, so the division rounds down:
            // offset 0x180 with two sectors reserves blocks 1 and 2.
            const bool reserved = b >= c.offset / block && b < c.offset / block + c.sector_count;
            EXPECT_EQ(fresh.erases_of_block(dev0, b), reserved ? 1U : 0U) << c.name << ", block " << b;
        }
    }
}

TEST_F(FlashAccessTest, NorWriteStopsAtTheLastByteTheEraseDidNotSet)
{
    // The expected lengths count on the pattern bytes just before each cut not being 0xFF, since
    // trailing 0xFF bytes are left out of the write.
    const Bytes image_bytes = pattern(0x90, 0x21);
    Bytes padded = image_bytes;
    std::fill(padded.end() - 0x30, padded.end(), 0xFF);
    const struct {
        const char* name;
        Bytes image;
        std::uint32_t kept_after_image;      // bytes after the image that are not 0xFF before the write
        // The write starts at the block boundary, so the 0x20 bytes before the image are included
        // even when they are erased. It ends after the last byte that is not 0xFF: 0xB0 for the
        // plain image, 0x80 when its last 0x30 bytes are 0xFF, 0xF0 with 0x40 kept bytes behind
        // it. An image of 0xFF alone needs no write at all.
        std::vector<std::size_t> programmed; // the lengths of the writes that reach the flash
    } cases[] = {
        {"blank range", image_bytes, 0, {0x20 + 0x90}},
        {"image ending in erased bytes", padded, 0, {0x20 + 0x60}},
        {"kept bytes after the image", image_bytes, 0x40, {0x20 + 0x90 + 0x40}},
        {"nothing but erased bytes", Bytes(0x90, 0xFF), 0, {}},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nor(8 * block, block));
        const std::uint32_t offset = block + 0x20;
        const Bytes kept = pattern(c.kept_after_image, 0x50);
        fresh.seed(dev0, offset + 0x90, kept);
        fwenv::env_device row{"/dev/mtd0", offset, 0x90, block, 3};
        Bytes buffer = c.image;

        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(message, "") << c.name;
        // The erase is one call over all three blocks and happens even when nothing is programmed
        // afterwards, because the erase is what sets the bytes to 0xFF.
        EXPECT_EQ(fresh.flash_lengths(Op::erase), std::vector<std::size_t>{3 * block}) << c.name;
        EXPECT_EQ(fresh.flash_lengths(Op::write), c.programmed) << c.name;
        Bytes expected(3 * block, 0xFF);
        std::copy(c.image.begin(), c.image.end(), expected.begin() + 0x20);
        std::copy(kept.begin(), kept.end(), expected.begin() + 0x20 + 0x90);
        EXPECT_EQ(fresh.contents(dev0, block, 3 * block), expected) << c.name;
    }
}

TEST_F(FlashAccessTest, WritesTheFlashDidNotTakeFailTheReadBack)
{
    // A chip whose protection no unlock lifts ignores erases and writes of
    // protected blocks while reporting success; only reading back shows it.
    const auto locked_from = [](FlashSim& s, std::uint32_t start) {
        const int fd = s.open(dev0, O_RDWR);
        // The lock reaches from start to the end of the device: all eight blocks for 0, blocks 4
        // to 7 for 4 * block.
        const erase_info_user region{start, 8 * block - start};
        // A failed ASSERT returns from this lambda only, so the case would go on and fail at the
        // checks further down.
        ASSERT_EQ(s.lock(fd, &region), 0);
        s.close(fd);
        // The writer's unlock is refused but does not end the write, so the mismatch comes to
        // light when the range is read back.
        s.inject({Op::unlock, EPERM});
    };
    const struct {
        const char* name;
        flash_sim::Geometry geometry;
        std::function<void(FlashSim&)> setup;
        std::string message;
    } cases[] = {
        {"NOR range locked",
         [] {
             flash_sim::Geometry g = flash_sim::nor(8 * block, block);
             g.protection = flash_sim::TopDownProtection{block};
             return g;
         }(),
         [&](FlashSim& s) { locked_from(s, 0); }, "Verify error on /dev/mtd0 at 0x200: flash holds 0x33, wrote 0x41\n"},
        {"NAND: the second good block locked, the first one bad",
         [] {
             flash_sim::Geometry g = flash_sim::nand(8 * block, block, 0x10);
             g.protection = flash_sim::TopDownProtection{block};
             return g;
         }(),
         [&](FlashSim& s) {
             // With block 2 bad, the image goes to blocks 3 and 4. Block 3 takes its 0x41 bytes,
             // and the first mismatch is at 0x400, where the lock begins.
             s.mark_bad(dev0, 2);
             locked_from(s, 4 * block);
         },
         "Verify error on /dev/mtd0 at 0x400: flash holds 0x35, wrote 0x42\n"},
        // The first read keeps the range's last block, the second verifies.
        {"the read-back fails", flash_sim::nor(8 * block, block),
         [](FlashSim& s) {
             s.inject({Op::read, EIO, 2});
         },
         "Read error on /dev/mtd0: " + error_text(EIO) + "\n"},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, c.geometry);
        Bytes old_flash(8 * block);
        // Block b is filled with 0x31 + b, so the value in a verify message shows which block kept
        // its old content: 0x33 is block 2 and 0x35 is block 4.
        for (std::uint32_t b = 0; b < 8; ++b)
            std::fill_n(old_flash.begin() + b * block, block, static_cast<std::uint8_t>(0x31 + b));
        fresh.seed(dev0, 0, old_flash);
        c.setup(fresh);
        // Two whole blocks from block 2: nothing to read back before the write.
        fwenv::env_device row{"/dev/mtd0", 2 * block, 2 * block, block, 3};
        Bytes buffer(2 * block, 0x41);
        // The second block differs from the first, so the message also shows which part of the
        // image was meant for the failing position.
        std::fill(buffer.begin() + block, buffer.end(), 0x42);
        // Cleared so that the EIO checked below must come from this write. A mismatch involves no
        // failing system call, yet it has to leave EIO in errno, and closing the device must not
        // disturb it.
        errno = 0;
        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(errno, EIO) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(fresh.open_descriptors(), 0U) << c.name;
    }
}

TEST_F(FlashAccessTest, NorImageLargerThanItsRangeIsRefusedUntouched)
{
    sim.add_device(dev0, flash_sim::nor(4 * block, block));
    // The image would end at 0x180 + 0x100 = 0x280, while its single reserved block ends at 0x200.
    // An image no larger than its range can still fail to fit because of the in-block offset.
    set_row(0, dev0, block + 0x80, block, 1);
    image = pattern(block, 1);
    const auto [result, message] = run(O_RDWR);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "End of range reached, aborting\n");
    EXPECT_EQ(sim.calls(Op::read) + sim.calls(Op::erase) + sim.calls(Op::write), 0U);
}

TEST_F(FlashAccessTest, NandWriteSkipsBadFirstBlockAndReadsBackUnchanged)
{
    sim.add_device(dev0, flash_sim::nand(8 * block, block, 0x20));
    sim.mark_bad(dev0, 1);
    const Bytes old_flash = pattern(8 * block, 0x33);
    sim.seed(dev0, 0, old_flash);
    // 0x1A0 bytes at in-block offset 0x20: blocks 2 and 3 (block 1 is bad).
    set_row(0, dev0, block + 0x20, 0x1A0, 4);
    image = pattern(0x1A0, 0x77);
    const Bytes written = image;

    const Outcome write = run(O_RDWR);
    EXPECT_EQ(write.result, 0) << write.message;
    // Block 2 takes 0xE0 bytes from in-block offset 0x20 and block 3 the remaining 0xC0, each
    // erased by a call of its own. Block 4 is reserved too, but unlike a NOR write, a NAND write
    // erases only the blocks it needs, so its old content is checked below.
    EXPECT_EQ(sim.calls(Op::erase), 2U);
    EXPECT_EQ(sim.erases_of_block(dev0, 2), 1U);
    EXPECT_EQ(sim.erases_of_block(dev0, 3), 1U);
    EXPECT_EQ(sim.contents(dev0, 2 * block, 0x20),
              Bytes(old_flash.begin() + 2 * block, old_flash.begin() + 2 * block + 0x20))
        << "bytes before the image in its first block are read back and kept";
    EXPECT_EQ(sim.contents(dev0, 4 * block, block),
              Bytes(old_flash.begin() + 4 * block, old_flash.begin() + 5 * block));

    // Cleared so that the comparison can succeed only with bytes that came from the flash.
    image.assign(0x1A0, 0);
    const Outcome read = run(O_RDONLY);
    EXPECT_EQ(read.result, 0) << read.message;
    EXPECT_EQ(image, written);
}

// The last byte of the image alone in its erase block: that block is read
// back, erased and written whole, and the read takes the one byte from it.
TEST_F(FlashAccessTest, NandImageEndingOneByteIntoABlockIsWrittenAndReadBackWhole)
{
    // Both images end at 0x101: 0 + 0x101 and 0x20 + 0xE1. A block count that drops the remainder
    // would miss block 1 and lose the last byte.
    const struct {
        const char* name;
        std::uint32_t offset, image_size;
    } cases[] = {
        {"from a block boundary", 0, block + 1},
        {"from inside a block", 0x20, block - 0x20 + 1},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nand(4 * block, block, 0x20));
        const Bytes old_flash = pattern(4 * block, 0x44);
        fresh.seed(dev0, 0, old_flash);
        fwenv::env_device row{"/dev/mtd0", c.offset, c.image_size, block, 3};
        Bytes buffer = pattern(c.image_size, 0x91);
        const Bytes written = buffer;

        const Outcome write = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(write.result, 0) << c.name << ": " << write.message;
        Bytes expected = old_flash;
        std::copy(written.begin(), written.end(), expected.begin() + c.offset);
        EXPECT_EQ(fresh.contents(dev0, 0, 4 * block), expected) << c.name;
        EXPECT_EQ(fresh.erases_of_block(dev0, 1), 1U) << c.name;
        // The range reserves this block as well, but the image ends before it, so it must not be
        // erased.
        EXPECT_EQ(fresh.erases_of_block(dev0, 2), 0U) << c.name;

        buffer.assign(c.image_size, 0);
        const Outcome read = access_row(fresh, row, buffer, O_RDONLY);
        EXPECT_EQ(read.result, 0) << c.name << ": " << read.message;
        EXPECT_EQ(buffer, written) << c.name;
    }
}

TEST_F(FlashAccessTest, NandWriteWithTooFewGoodBlocksFailsWhereTheBlocksRunOut)
{
    // Block 1 is bad, so one good block is left where two are needed. Whole blocks are erased and
    // written as they are reached, so block 0 is already erased when the range runs out. With an
    // in-block offset of 0x10, the read-back comes before the first erase and fails there, leaving
    // the flash as it was.
    const struct {
        const char* name;
        std::uint32_t offset, image_size;
        const char* message;
        unsigned erases;
    } cases[] = {
        {"whole blocks: the erase passes run out", 0, 2 * block, "End of range reached, aborting\n", 1},
        {"needs a read-back: the read-back runs out", 0x10, 2 * block - 0x10, "Too few good blocks within range\n", 0},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nand(4 * block, block, 0x10));
        fresh.mark_bad(dev0, 1);
        fwenv::env_device row{"/dev/mtd0", c.offset, c.image_size, block, 2};
        Bytes buffer = pattern(c.image_size, 5);
        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(fresh.calls(Op::erase), c.erases) << c.name;
    }
}

TEST_F(FlashAccessTest, WriteFailuresNameTheDeviceAndStop)
{
    // The calls made up to the failure show each block's order: unlock,
    // erase, seek, write, lock.
    struct Calls {
        // Calls the simulator received, the failing one included.
        unsigned unlock, erase, seek, write, lock;
        bool operator==(const Calls&) const = default;
    };
    // When the first erase fails, one unlock and one erase have been made. When the second one
    // fails, the first block has gone through all five steps and the second has reached its erase,
    // which gives 2, 2, 1, 1, 1. The bad-block query precedes all of them, hence the zeros.
    const struct {
        const char* name;
        flash_sim::Fault fault;
        std::string message;
        Calls calls;
    } cases[] = {
        {"erase fails", {Op::erase, EIO}, "MTD erase error on /dev/mtd0: " + error_text(EIO) + "\n", {1, 1, 0, 0, 0}},
        {"seek fails", {Op::seek, EINVAL}, "Seek error on /dev/mtd0: " + error_text(EINVAL) + "\n", {1, 1, 1, 0, 0}},
        {"write fails", {Op::write, EROFS}, "Write error on /dev/mtd0: " + error_text(EROFS) + "\n", {1, 1, 1, 1, 0}},
        {"write is short", {Op::write, 0, 0, "", 7}, "Write error on /dev/mtd0: ", {1, 1, 1, 1, 0}},
        {"bad-block query fails",
         {Op::bad_block, EOPNOTSUPP},
         "Cannot read bad block mark: " + error_text(EOPNOTSUPP) + "\n",
         {0, 0, 0, 0, 0}},
        {"second block's erase fails",
         {Op::erase, EIO, 2},
         "MTD erase error on /dev/mtd0: " + error_text(EIO) + "\n",
         {2, 2, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, flash_sim::nand(4 * block, block, 0x10));
        fwenv::env_device row{"/dev/mtd0", 0, 2 * block, block, 2};
        Bytes buffer = pattern(2 * block, 5);
        fresh.inject(c.fault);
        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_LT(result, 0) << c.name;
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(fresh.open_descriptors(), 0U) << c.name;
        const Calls made{fresh.calls(Op::unlock), fresh.calls(Op::erase), fresh.calls(Op::seek), fresh.calls(Op::write),
                         fresh.calls(Op::lock)};
        EXPECT_TRUE(made == c.calls) << c.name;
    }
}

// A refused unlock or lock neither fails the write nor prints a message, since drivers without
// lock support refuse both. Whether the data reached the flash is decided by the read-back
// instead.
TEST_F(FlashAccessTest, LockIoctlsFailingAsRealDriversDoStillWrite)
{
    const struct {
        const char* name;
        flash_sim::Geometry geometry;
    } cases[] = {
        {"NAND driver: unlock and lock unsupported",
         [] {
             flash_sim::Geometry g = flash_sim::nand(4 * block, block, 0x10);
             g.locks = flash_sim::nand_driver_locks;
             return g;
         }()},
        {"SPI NOR: lock refused",
         [] {
             flash_sim::Geometry g = flash_sim::nor(4 * block, block);
             g.locks = flash_sim::spi_nor_driver_locks;
             return g;
         }()},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        fresh.add_device(dev0, c.geometry);
        fwenv::env_device row{"/dev/mtd0", 0, 0x80, block, 1};
        Bytes buffer = pattern(0x80, 5);
        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(message, "") << c.name;
        EXPECT_EQ(fresh.contents(dev0, 0, 0x80), buffer) << c.name;
    }
}

// A driver that cannot answer MEMISLOCKED tells nothing about a lock: the
// region's own lock is kept, and a failed unlock is not taken for an area
// reaching below the region.
TEST_F(FlashAccessTest, AFailingLockQueryCountsAsNotLocked)
{
    const struct {
        const char* name;
        // The errno values that unlock, lock and the lock query fail with, in this order; 0 lets
        // the call succeed.
        flash_sim::LockBehaviour locks;
    } cases[] = {
        {"lock and unlock succeed", {0, 0, EOPNOTSUPP}},
        {"unlock refused", {EPERM, 0, EOPNOTSUPP}},
    };
    for (const auto& c : cases) {
        FlashSim fresh;
        flash_sim::Geometry g = flash_sim::nor(8 * block, block);
        g.locks = c.locks;
        fresh.add_device(dev0, g);
        // The region starts at block 2, so there are blocks below it into which a locked area
        // could reach.
        fwenv::env_device row{"/dev/mtd0", 2 * block, 2 * block, block, 2};
        Bytes buffer = pattern(2 * block, 5);
        const auto [result, message] = access_row(fresh, row, buffer, O_RDWR);
        EXPECT_EQ(result, 0) << c.name << ": " << message;
        // One unlock shows that the refusal did not lead to another attempt over a larger region.
        // One lock shows that the region is locked after the write although the query could not
        // say whether it was locked before.
        EXPECT_EQ(fresh.calls(Op::unlock), 1U) << c.name;
        EXPECT_EQ(fresh.calls(Op::lock), 1U) << c.name;
    }
}

} // namespace
