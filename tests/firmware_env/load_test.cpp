/*
 * Checks how the environment is loaded from one or two copies on simulated flash, and what is put
 * in place when no copy has a valid CRC. A load test writes a configuration through Rig, adds the
 * devices, seeds them with make_image and calls load_environment, then compares the returned image
 * and the state left in rig.env.store. Stderr is captured around the loads whose messages are
 * checked. The fallback tests need no device: they call install_default_environment on a plain
 * buffer and change the global default_environment_size, which their fixture restores.
 */
#include "firmware_env/load.h"

#include "env_test_support.h"
#include "firmware_env/fw_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using env_test::make_image;
using env_test::Rig;
using flash_sim::FlashSim;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const char* const bad_crc_warning = "Warning: Bad CRC, using default environment\n";

// Built from iterators, so embedded NULs are kept and comparisons cover the whole area, not just
// the first entry.
std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LoadOneCopy, ValidCopyIsUsedAsRead)
{
    Rig rig("/dev/mtd0 0 100 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    // Padding with 0x5A instead of zero shows that the bytes behind the list come from flash as
    // well.
    const auto image = make_image(0x100, env_test::env_list({"a=1", "b=2"}), std::nullopt, false, 0x5A);
    rig.sim.seed("/dev/mtd0", 0, image);

    CaptureStderr();
    const auto loaded = fwenv::load_environment(rig.env);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(text(loaded->vars()), env_test::vars_of(image, false));
    EXPECT_EQ(rig.env.store.scheme, fwenv::FLAG_NONE);
    EXPECT_EQ(rig.env.store.flag_field, nullptr);
    // Without a flag byte the variables start right behind the 4-byte CRC.
    EXPECT_EQ(rig.env.store.vars, rig.env.store.image_buf + 4);
}

TEST(LoadOneCopy, BadCrcGivesTheDefaultAndKeepsTheRestAndFlash)
{
    Rig rig("/dev/mtd0 0 400 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    const auto image = make_image(0x400, env_test::env_list({"a=1"}), std::nullopt, true, 0x5A);
    rig.sim.seed("/dev/mtd0", 0, image);

    CaptureStderr();
    const auto loaded = fwenv::load_environment(rig.env);
    EXPECT_EQ(GetCapturedStderr(), bad_crc_warning);
    ASSERT_TRUE(loaded);
    const std::string vars = text(loaded->vars());
    EXPECT_EQ(vars.substr(0, 204), env_test::default_list());
    // The area is 0x400 - 4 = 1020 bytes. The default list replaces the first 204, and the other
    // 816 must still be the 0x5A padding from flash.
    EXPECT_EQ(vars.substr(204), env_test::vars_of(image, false).substr(204)) << "bytes behind the list stay";
    EXPECT_EQ(std::memcmp(rig.env.store.crc_field, image.data(), 4), 0) << "stored CRC stays as read";
    EXPECT_EQ(rig.sim.contents("/dev/mtd0", 0, 0x400), image) << "loading never writes";
}

TEST(LoadOneCopy, FailuresLeaveNoImage)
{
    Rig rig("/dev/mtd0 0 100 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    // The device opens, but the query for its type and geometry fails.
    rig.sim.inject({flash_sim::Op::info, ENOTTY});
    CaptureStderr();
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(GetCapturedStderr(), "Cannot get MTD information: Inappropriate ioctl for device\n");
    // A failed load must leave neither a pointer to an image nor an open descriptor.
    EXPECT_EQ(rig.env.store.image_buf, nullptr);
    EXPECT_EQ(rig.sim.open_descriptors(), 0U);
}

// The default fallback into variable areas of every interesting length.
struct FallbackCase {
    const char* name;
    std::size_t area;
    // Assigned to default_environment_size for the case; it may differ from the real size of the
    // array.
    unsigned default_size;
    std::string expected; // the start of the area after the fallback
};
// Shown by its description in test names and failure reports.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class DefaultFallback : public testing::TestWithParam<FallbackCase> {
protected:
    // The size is a global of the library, so a value left by one case would change the default
    // environment for later tests in this process.
    void TearDown() override { default_environment_size = sizeof default_environment; }
};

TEST_P(DefaultFallback, CopiesWhatFitsAndKeepsTheListEnded)
{
    const FallbackCase& test = GetParam();
    default_environment_size = test.default_size;
    // The x filler marks bytes the fallback did not write, so the comparison also catches writes
    // behind the list.
    std::vector<std::uint8_t> area(test.area, 'x');
    fwenv::install_default_environment(area);
    const std::string expected = test.expected + std::string(test.area - test.expected.size(), 'x');
    EXPECT_EQ(text(area), expected);
}

const std::string& list() { return env_test::default_list(); }

// An entry is copied only if the NUL that ends the list fits behind it. With 203 bytes, eeprom=n
// and its NUL would end exactly at 203 and leave no room, so the list ends at 194. bootargs= needs
// 9 + 1 + 1 = 11 bytes; with 10 just the ending NUL is written. A size of 12 is copied as it is,
// cutting into the second entry without adding an ending.
INSTANTIATE_TEST_SUITE_P(
    Load, DefaultFallback,
    testing::Values(FallbackCase{"larger area", 300, 204, list()}, FallbackCase{"exact fit", 204, 204, list()},
                    FallbackCase{"one byte short drops the last entry", 203, 204,
                                 list().substr(0, 194) + std::string(1, '\0')},
                    FallbackCase{"room for the first entry only", 11, 204, std::string("bootargs=\0\0", 11)},
                    FallbackCase{"no whole entry fits", 10, 204, std::string(1, '\0')},
                    FallbackCase{"empty area", 0, 204, ""},
                    FallbackCase{"size beyond the array reads only the array", 300, 100000, list()},
                    FallbackCase{"size set smaller is copied as given", 300, 12, list().substr(0, 12)}),
    env_test::CaseName());

// Two copies: which one the load takes by CRC validity and flag bytes.
struct SelectionCase {
    const char* name;
    // Applies to both devices and so decides how the flag bytes are compared.
    bool nand;
    // False seeds that copy with a corrupted CRC.
    bool valid0, valid1;
    std::uint8_t flag0, flag1;
    // Index of the copy that must end up as store.current.
    int chosen;
};
// Shown by its description in test names and failure reports.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class CopySelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(CopySelection, ChoosesTheCurrentCopy)
{
    const SelectionCase& test = GetParam();
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 400 800\n");
    for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
        rig.sim.add_device(path, test.nand ? flash_sim::nand(0x4000, 0x800, 0x200) : flash_sim::nor(0x4000, 0x800));
    // Copies of different sizes: each CRC covers its own device's length.
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_test::env_list({"copy=0"}), test.flag0, !test.valid0));
    rig.sim.seed("/dev/mtd1", 0, make_image(0x400, env_test::env_list({"copy=1"}), test.flag1, !test.valid1));

    CaptureStderr();
    const auto loaded = fwenv::load_environment(rig.env);
    const std::string message = GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(rig.env.store.current, test.chosen);
    EXPECT_EQ(rig.env.store.scheme, test.nand ? fwenv::FLAG_INCREMENTAL : fwenv::FLAG_BOOLEAN);
    EXPECT_EQ(rig.env.store.flag_field, rig.env.store.image_buf + 4);
    EXPECT_EQ(rig.env.store.vars, rig.env.store.image_buf + 5);
    // The size less 4 bytes of CRC and 1 of flag: 0x800 - 5 = 0x7FB and 0x400 - 5 = 0x3FB. The
    // area must follow the chosen copy, not device 0.
    EXPECT_EQ(loaded->vars().size(), test.chosen == 0 ? 0x7FBU : 0x3FBU);
    const std::string vars = text(loaded->vars());
    if (!test.valid0 && !test.valid1) {
        EXPECT_EQ(message, bad_crc_warning);
        EXPECT_EQ(vars.substr(0, 204), list());
    } else {
        EXPECT_EQ(message, "");
        // Eight bytes take in the entry, its NUL and the NUL that ends the list.
        EXPECT_EQ(vars.substr(0, 8), test.chosen == 0 ? std::string("copy=0\0\0", 8) : std::string("copy=1\0\0", 8));
    }
}

// On NOR, 0xFF beats 1 and 1 beats 0, while equal flags and the pair 2 and 3 give copy 0. On NAND
// the higher count wins and a tie gives copy 0, but 0 counts as newer than 255. That wrap holds
// for this pair alone: 0 against 254 picks 254. A copy with a bad CRC loses before flags matter.
INSTANTIATE_TEST_SUITE_P(
    Load, CopySelection,
    testing::Values(
        SelectionCase{"nor 1 0", false, true, true, 1, 0, 0}, SelectionCase{"nor 0 1", false, true, true, 0, 1, 1},
        SelectionCase{"nor 1 1", false, true, true, 1, 1, 0}, SelectionCase{"nor 0 0", false, true, true, 0, 0, 0},
        SelectionCase{"nor FF 1", false, true, true, 0xFF, 1, 0},
        SelectionCase{"nor 1 FF", false, true, true, 1, 0xFF, 1},
        SelectionCase{"nor FF FF", false, true, true, 0xFF, 0xFF, 0},
        SelectionCase{"nor 2 3", false, true, true, 2, 3, 0},
        SelectionCase{"nand 255 0 wraps", true, true, true, 255, 0, 1},
        SelectionCase{"nand 0 255 wraps", true, true, true, 0, 255, 0},
        SelectionCase{"nand 6 7", true, true, true, 6, 7, 1}, SelectionCase{"nand 7 6", true, true, true, 7, 6, 0},
        SelectionCase{"nand 9 9", true, true, true, 9, 9, 0},
        SelectionCase{"nand 0 254", true, true, true, 0, 254, 1},
        SelectionCase{"bad copy 0 loses whatever its flag", false, false, true, 1, 0, 1},
        SelectionCase{"bad copy 1 loses whatever its flag", true, true, false, 0, 9, 0},
        SelectionCase{"both bad give the default in copy 0", false, false, false, 0, 1, 0}),
    env_test::CaseName());

// Both copies have a valid CRC, so the refusal comes from the device types alone: the two types
// use different flag schemes.
TEST(LoadTwoCopies, NorWithNandIsRefused)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nand(0x4000, 0x800, 0x200));
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_test::env_list({"a=1"}), 1));
    rig.sim.seed("/dev/mtd1", 0, make_image(0x800, env_test::env_list({"a=2"}), 0));
    CaptureStderr();
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(GetCapturedStderr(), "Incompatible flash types!\n");
    EXPECT_EQ(rig.env.store.image_buf, nullptr);
}

TEST(LoadTwoCopies, SecondReadFailureFailsTheLoad)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x800));
    // The fault is tied to /dev/mtd1, so the first device opens normally. The load must still fail
    // as a whole and not carry on with one copy.
    rig.sim.inject({flash_sim::Op::open, EACCES, 0, "/dev/mtd1"});
    CaptureStderr();
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(GetCapturedStderr(), "Can't open /dev/mtd1: Permission denied\n");
    EXPECT_EQ(rig.env.store.image_buf, nullptr);
}

// One Environment is loaded twice, and the configuration file is read again each time. The first
// load leaves current at 1 with a flag scheme and a flag pointer; all three must be reset, since
// device 1 is no longer configured.
TEST(LoadTwoCopies, ConfigurationShrinkingToOneCopyDropsTheFlag)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x800));
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_test::env_list({"a=0"}), 0));
    rig.sim.seed("/dev/mtd1", 0, make_image(0x800, env_test::env_list({"a=1"}), 1));
    ASSERT_TRUE(fwenv::load_environment(rig.env));
    ASSERT_EQ(rig.env.store.current, 1);

    rig.configure("/dev/mtd0 0 800 800\n");
    CaptureStderr();
    const auto loaded = fwenv::load_environment(rig.env);
    // Messages are dropped unchecked: the copy was sealed for a layout with a flag byte, and it is
    // now read as one without.
    GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(rig.env.store.current, 0);
    EXPECT_EQ(rig.env.store.scheme, fwenv::FLAG_NONE);
    EXPECT_EQ(rig.env.store.flag_field, nullptr);
    // 0x800 - 4 = 0x7FC, one byte more than with a flag.
    EXPECT_EQ(loaded->vars().size(), 0x7FCU) << "sized by device 0, without a flag byte";
}

} // namespace
