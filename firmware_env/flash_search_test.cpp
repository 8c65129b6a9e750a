// The search for an environment that the configuration misses, through a
// load of the simulated flash: what it finds and names, that the line's
// mend then loads it, and what it reads.
#include "firmware_env/copies.h"
#include "firmware_env/variables.h"
#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

using env_test::make_image;
using env_test::Rig;
using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;

const std::string warning = "Warning: Bad CRC, using default environment\n";
const std::string board = env_test::env_list({"serial#=0042", "ethaddr=02:00:00:00:00:01"});

// The first length bytes of image, and the rest.
std::pair<Bytes, Bytes> split(const Bytes& image, std::size_t length)
{
    return {Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)),
            Bytes(image.begin() + static_cast<std::ptrdiff_t>(length), image.end())};
}

struct Placed {
    const char* device;
    std::uint32_t position;
    Bytes bytes;
};

struct SearchCase {
    const char* name;
    bool nand;                        // 64 KiB devices of 2 KiB blocks, else of 4 KiB
    std::vector<std::uint32_t> bad{}; // bad blocks of /dev/mtd0
    std::vector<Placed> flash;
    std::string config;
    std::string line; // after the warning
    std::string mended;
};

// What a load finds, that a change is refused over it with nothing
// written, and that the configuration mended as the line says loads the
// board's environment.
TEST(FlashSearch, NamesWhatTheConfigurationMisses)
{
    const Bytes two_blocks = make_image(0x1000, board);
    const auto [first_block, second_block] = split(two_blocks, 0x800);
    const SearchCase cases[] = {
        {"NAND image of another size across a bad block",
         true,
         {1},
         {{"/dev/mtd0", 0, first_block}, {"/dev/mtd0", 0x1000, second_block}},
         "/dev/mtd0 0 800 800 4\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x1000 bytes, the configuration says 0x800: set line 1's image "
         "size to 0x1000\n",
         "/dev/mtd0 0 1000 800 4\n"},
        {"image reaching beyond the reserved range",
         false,
         {},
         {{"/dev/mtd0", 0, make_image(0x3000, board)}},
         "/dev/mtd0 0 1000 1000\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x3000 bytes, the configuration says 0x1000: set line 1's image "
         "size to 0x3000 and its erase-block count to 0x3\n",
         "/dev/mtd0 0 3000 1000 3\n"},
        {"another size in the other layout",
         false,
         {},
         {{"/dev/mtd0", 0, make_image(0x2000, board, 1)}},
         "# comment\n/dev/mtd0 0 1000 1000 4\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x2000 bytes in the two-copy layout (flag byte at offset 4), the "
         "configuration says 0x1000: set line 2's image size to 0x2000 and add the second copy's device line\n",
         "/dev/mtd0 0 2000 1000 4\n/dev/mtd1 0 2000 1000 4\n"},
        {"offset inside its erase block, one block off",
         false,
         {},
         {{"/dev/mtd0", 0x2100, make_image(0x800, board)}},
         "/dev/mtd0 3100 800 1000\n",
         "/dev/mtd0 at 0x2100 holds an environment of 0x800 bytes, the configuration says it is at 0x3100: set line "
         "1's offset to 0x2100\n",
         "/dev/mtd0 2100 800 1000\n"},
        {"NAND one block off onto a bad block",
         true,
         {1},
         {{"/dev/mtd0", 0, make_image(0x800, board)}},
         "/dev/mtd0 800 800 800 2\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x800 bytes, the configuration says it is at 0x800: set line 1's "
         "offset to 0x0\n",
         "/dev/mtd0 0 800 800 2\n"},
        {"two copies of another size on one device",
         false,
         {},
         {{"/dev/mtd0", 0, make_image(0x1000, board, 1)}, {"/dev/mtd0", 0x8000, make_image(0x1000, board, 0)}},
         "/dev/mtd0 0 800 1000\n/dev/mtd0 8000 800 1000\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x1000 bytes, the configuration says 0x800: set line 1's image "
         "size to 0x1000\n/dev/mtd0 at 0x8000 holds an environment of 0x1000 bytes, the configuration says 0x800: set "
         "line 2's image size to 0x1000\n",
         "/dev/mtd0 0 1000 1000\n/dev/mtd0 8000 1000 1000\n"},
        {"on the other copy's device",
         false,
         {},
         {{"/dev/mtd0", 0, make_image(0x1000, board, 1)}},
         "/dev/mtd1 0 1000 1000\n/dev/mtd0 8000 1000 1000\n",
         "/dev/mtd0 at 0x0 holds an environment of 0x1000 bytes, the configuration says it is on /dev/mtd1 at 0x0: "
         "set line 1's device to /dev/mtd0\n",
         "/dev/mtd0 0 1000 1000\n/dev/mtd0 8000 1000 1000\n"},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.config);
        for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
            rig.sim.add_device(path, c.nand ? flash_sim::nand(0x10000, 0x800, 0x200) : flash_sim::nor(0x10000, 0x1000));
        for (const std::uint32_t block : c.bad)
            rig.sim.mark_bad("/dev/mtd0", block);
        for (const Placed& placed : c.flash)
            rig.sim.seed(placed.device, placed.position, placed.bytes);
        const Bytes before = rig.sim.contents("/dev/mtd0", 0, 0x10000);

        bool mismatched = false;
        ASSERT_TRUE(fwenv::load_environment(rig.env, &mismatched));
        EXPECT_EQ(rig.log.take(), warning + c.line);
        EXPECT_TRUE(mismatched);
        const fwenv::VariableChange change{"x", "1"};
        errno = 0;
        EXPECT_EQ(fwenv::set_variables(rig.env, {&change, 1}).result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(rig.log.take(), c.line);
        EXPECT_TRUE(rig.sim.contents("/dev/mtd0", 0, 0x10000) == before) << "nothing written";
        // As the exported fw_printenv calls it: programs rely on its 0.
        const std::string_view name = "bootdelay";
        const fwenv::OperationResult printed =
            fwenv::print_variables(rig.env, {&name, 1}, fwenv::PrintForm::value_only);
        EXPECT_EQ(printed.result, 0);
        EXPECT_TRUE(printed.mismatched);
        EXPECT_EQ(rig.log.take(), warning + c.line);

        rig.configure(c.mended);
        const auto loaded = fwenv::load_environment(rig.env, &mismatched);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(rig.log.take(), "") << "the mended line finds it";
        EXPECT_FALSE(mismatched);
        EXPECT_EQ(
            std::string(loaded->vars().begin(), loaded->vars().begin() + static_cast<std::ptrdiff_t>(board.size())),
            board);
    }
}

// A valid copy costs no read beyond it. Without one, each block of the
// search is read once at most: on blank flash only the CRC field of each
// block from the one below the reserved range to the one after it; over a
// copy whose CRC field was written (torn, or of another size) those blocks
// whole, and every block after them to the device's end.
TEST(FlashSearch, ReadsEachBlockOnceAndOnlyWithoutAValidCopy)
{
    Bytes torn = make_image(0x1000, board);
    torn[0x100] ^= 0x01;
    const struct {
        const char* name;
        Bytes copy; // at 0x4000
        std::uint64_t read;
    } cases[] = {
        {"valid copy", make_image(0x1000, board), 0x1000},
        // The image, then the CRC fields at 0x3000, 0x4000 and 0x5000.
        {"blank flash", Bytes(0x1000, 0xFF), 0x1000 + 3 * 4},
        // As a zero-filled image file or dump holds it: no image there.
        {"zeros", Bytes(0x1000, 0x00), 0x1000 + 3 * 4},
        // The image, then every block from 0x3000 to the end at 0x10000.
        {"torn copy", torn, 0x1000 + 0xD000},
    };
    for (const auto& c : cases) {
        for (const bool nand : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nand ? ", NAND" : ", NOR"));
            Rig rig("/dev/mtd0 4000 1000 1000\n");
            rig.sim.add_device("/dev/mtd0",
                               nand ? flash_sim::nand(0x10000, 0x1000, 0x200) : flash_sim::nor(0x10000, 0x1000));
            rig.sim.seed("/dev/mtd0", 0x4000, c.copy);
            rig.sim.reset_counters();
            ASSERT_TRUE(fwenv::load_environment(rig.env));
            EXPECT_EQ(rig.sim.bytes_read("/dev/mtd0"), c.read);
        }
    }
}

// The search adds to what the load found and says nothing of its own: a
// block it cannot read ends it, and the load goes on as it would without.
TEST(FlashSearch, ABlockThatCannotBeReadEndsItQuietly)
{
    Rig rig("/dev/mtd0 4000 1000 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x10000, 0x1000));
    rig.sim.seed("/dev/mtd0", 0x3000, make_image(0x1000, board));
    // The load's own read is the first.
    rig.sim.inject({Op::read, EIO, 2});
    bool mismatched = true;
    ASSERT_TRUE(fwenv::load_environment(rig.env, &mismatched));
    EXPECT_EQ(rig.log.take(), warning);
    EXPECT_FALSE(mismatched);
    EXPECT_EQ(rig.sim.open_descriptors(), 0U);
}

} // namespace
