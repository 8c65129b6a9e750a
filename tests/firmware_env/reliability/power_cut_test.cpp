// Power loss during fw_setenv, at every erase and every write of its
// sequence and inside each of them, followed by a reboot and a new load.
//
// With two copies the environment found afterwards must always be the old
// one or the new one, never the default and never anything else, and the
// next fw_setenv must work. With one copy a cut may lose the copy: the load
// must then give the default environment with its warning, never garbage;
// unless the copy is changed atomically (a UBI volume's logical erase
// block), when it is the old one or the new one.

#include "firmware_env/command_arguments.h"
#include "firmware_env/variables.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using flash_sim::FlashSim;
using flash_sim::Op;

constexpr std::uint32_t block = 0x100;
constexpr const char* bad_crc_warning = "Warning: Bad CRC, using default environment\n";

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, flash_sim::Geometry>> devices;
    std::vector<std::pair<std::string, std::uint32_t>> bad_blocks;
    const char* config;
    bool redundant;
    bool atomic = false; // one copy whose change is atomic
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario)
{
    return out << scenario.name;
}

const Scenario scenarios[] = {
    {"two NOR copies, boolean scheme",
     {{"/dev/mtd0", flash_sim::nor(6 * block, block)}, {"/dev/mtd1", flash_sim::nor(4 * block, block)}},
     {},
     // Copy 0 lies inside its range, which reserves more blocks than the
     // image occupies; copy 1 fills two blocks exactly.
     "/dev/mtd0 0x180 0x200 0x100 4\n/dev/mtd1 0x100 0x200 0x100 2\n",
     true},
    {"two NAND copies, incremental scheme, a bad block in the range",
     {{"/dev/mtd0", flash_sim::nand(6 * block, block, 0x20)}, {"/dev/mtd1", flash_sim::nand(6 * block, block, 0x20)}},
     {{"/dev/mtd1", 2}},
     "/dev/mtd0 0x100 0x200 0x100 3\n/dev/mtd1 0x100 0x200 0x100 3\n",
     true},
    {"one NOR copy", {{"/dev/mtd0", flash_sim::nor(4 * block, block)}}, {}, "/dev/mtd0 0x80 0x200 0x100 3\n", false},
    {"one NAND copy, a bad block in the range",
     {{"/dev/mtd0", flash_sim::nand(6 * block, block, 0x20)}},
     {{"/dev/mtd0", 1}},
     "/dev/mtd0 0x0 0x200 0x100 4\n",
     false},
    // Writes that tear at 512-byte sectors.
    {"two copies on one block device",
     {{"/dev/mmcblk0", flash_sim::block_device(8 * block)}},
     {},
     "/dev/mmcblk0 -0x400 0x400 0x400\n/dev/mmcblk0 -0x800 0x400 0x400\n",
     true},
    {"one copy on a block device",
     {{"/dev/mmcblk0", flash_sim::block_device(8 * block)}},
     {},
     "/dev/mmcblk0 0x200 0x400 0x200 2\n",
     false},
    {"two UBI volumes, a copy in one block each",
     {{"/dev/ubi0_0", flash_sim::ubi_volume(2, 2 * block)}, {"/dev/ubi0_1", flash_sim::ubi_volume(2, 2 * block)}},
     {},
     "/dev/ubi0_0 0 0x200 0x200\n/dev/ubi0_1 0 0x200 0x200\n",
     true},
    {"two UBI volumes, a copy over two blocks each",
     {{"/dev/ubi0_0", flash_sim::ubi_volume(2, block)}, {"/dev/ubi0_1", flash_sim::ubi_volume(2, block)}},
     {},
     "/dev/ubi0_0 0 0x200 0x200\n/dev/ubi0_1 0 0x200 0x200\n",
     true},
    {"one UBI volume, the copy in one block",
     {{"/dev/ubi0_0", flash_sim::ubi_volume(2, 2 * block)}},
     {},
     "/dev/ubi0_0 0 0x200 0x200\n",
     false,
     true},
    {"one UBI volume, the copy over two blocks",
     {{"/dev/ubi0_0", flash_sim::ubi_volume(2, block)}},
     {},
     "/dev/ubi0_0 0 0x200 0x200\n",
     false},
};

class PowerCutTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { config_path = dir.write("fw_env.config", GetParam().config); }

    // Fresh flash holding the environment after `history` changes of
    // "stage", so that both copies have been written at least once.
    void prepare(FlashSim& sim, int history)
    {
        for (const auto& [path, geometry] : GetParam().devices)
            sim.add_device(path, geometry);
        for (const auto& [path, index] : GetParam().bad_blocks)
            sim.mark_bad(path, index);
        for (int i = 1; i <= history; ++i) {
            const std::string value = "old" + std::to_string(i);
            ASSERT_EQ(set(sim, {"stage", value.c_str()}), 0);
        }
        ASSERT_FALSE(sim.power_is_off());
    }

    // fw_setenv with words, its messages swallowed.
    int set(FlashSim& sim, const std::vector<const char*>& words)
    {
        env_test::MessageLog ignored;
        fwenv::Environment env{sim, config_path, ignored};
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(words);
        return change ? fwenv::set_variables(env, {&*change, 1}).result : -1;
    }

    struct Listing {
        int result;
        std::string out;
        std::string err;
    };
    // fw_printenv of everything, as a freshly started program sees it.
    Listing print_all(FlashSim& sim)
    {
        env_test::MessageLog log;
        fwenv::Environment env{sim, config_path, log};
        ::testing::internal::CaptureStdout();
        const int result = fwenv::print_variables(env, {}, fwenv::PrintForm::entries).result;
        std::string out = ::testing::internal::GetCapturedStdout();
        return {result, std::move(out), log.take()};
    }

    // The listings before and after the change, and the lengths of the
    // change's erases and writes, from one run without a cut.
    struct Reference {
        std::string before, after;
        std::vector<std::size_t> erases, writes;
    };
    Reference reference(const FlashSim& prepared)
    {
        FlashSim sim = prepared;
        Reference ref{print_all(sim).out, {}, {}, {}};
        sim.reset_counters();
        EXPECT_EQ(set(sim, {"stage", "new", "value"}), 0);
        ref.erases = sim.flash_lengths(Op::erase);
        // Every write that reaches the device: MTD and UBI writes, and a
        // block device's pwrites.
        ref.writes = sim.flash_lengths(Op::write);
        ref.after = print_all(sim).out;
        return ref;
    }

    // Every cut point of the change: each erase and each write, completed
    // and interrupted after each of its bytes.
    static std::vector<flash_sim::PowerCut> cut_points(const Reference& ref)
    {
        std::vector<flash_sim::PowerCut> cuts;
        for (const auto& [op, lengths] : {std::pair{Op::erase, &ref.erases}, std::pair{Op::write, &ref.writes}})
            for (unsigned nth = 1; nth <= lengths->size(); ++nth) {
                cuts.push_back({op, nth});
                for (std::size_t offset = 0; offset < (*lengths)[nth - 1]; ++offset)
                    cuts.push_back({op, nth, offset});
            }
        return cuts;
    }

    env_test::TempDir dir;
    std::string config_path;
};

TEST_P(PowerCutTest, EnvironmentSurvivesACutAnywhereInTheWrite)
{
    const std::string default_listing = [&] {
        FlashSim empty;
        for (const auto& [path, geometry] : GetParam().devices)
            empty.add_device(path, geometry);
        return print_all(empty).out;
    }();

    for (const int history : {2, 3}) { // the change goes to either copy first
        FlashSim prepared;
        prepare(prepared, history);
        const Reference ref = reference(prepared);
        ASSERT_NE(ref.before, ref.after);
        ASSERT_FALSE(ref.writes.empty());
        for (const flash_sim::PowerCut& cut : cut_points(ref)) {
            SCOPED_TRACE(::testing::Message()
                         << "history " << history << ", cut at " << (cut.op == Op::erase ? "erase " : "write ")
                         << cut.nth
                         << (cut.partial_bytes ? " after byte " + std::to_string(*cut.partial_bytes)
                                               : std::string(", completed")));
            FlashSim sim = prepared;
            sim.arm_power_cut(cut);
            set(sim, {"stage", "new", "value"});
            ASSERT_TRUE(sim.power_is_off()) << "the cut point lies inside the change";
            sim.reboot();

            const Listing found = print_all(sim);
            EXPECT_EQ(found.result, 0) << found.err;
            if (GetParam().redundant || GetParam().atomic) {
                EXPECT_TRUE(found.out == ref.before || found.out == ref.after) << found.out << found.err;
                EXPECT_EQ(found.err, "");
            } else if (found.out != ref.before && found.out != ref.after) {
                EXPECT_EQ(found.out, default_listing);
                EXPECT_EQ(found.err, bad_crc_warning);
            }

            ASSERT_EQ(set(sim, {"stage", "next"}), 0) << "the next change works";
            const Listing next = print_all(sim);
            EXPECT_EQ(next.err, "");
            EXPECT_NE(next.out.find("stage=next\n"), std::string::npos) << next.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerCutTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param_info) {
                             std::string name;
                             for (const char* c = param_info.param.name; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name.push_back(*c);
                             return name;
                         });

} // namespace
