// The environment on block devices (eMMC, SD cards) and UBI volumes,
// through the store's operations over simulated devices: where the copies
// are found, how each kind is written, what makes a device writable, and
// what is refused before anything is.
#include "firmware_env/config.h"
#include "firmware_env/copy_status.h"
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/variables.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr std::uint32_t leb = 0x800; // the simulated volumes' logical erase blocks

struct Outcome {
    int result;
    std::string message;
};

Outcome set(env_test::Rig& rig, const char* name, const char* value)
{
    const fwenv::VariableChange change{name, value};
    const int result = fwenv::set_variables(rig.env, {&change, 1}).result;
    return {result, rig.log.take()};
}

std::optional<std::string> get(env_test::Rig& rig, const char* name)
{
    return fwenv::get_variable(rig.env, name);
}

// The flag byte of the two-copy image at offset of path.
std::uint8_t flag_at(const env_test::Rig& rig, const std::string& path, std::uint32_t offset)
{
    return rig.sim.contents(path, offset + 4, 1).at(0);
}

// ---- Block devices -------------------------------------------------------

struct BlockLayout {
    const char* name;
    const char* config;
    std::vector<std::string> devices; // each a block device of 0x4000 bytes
    // Where each copy lies, as the device check places it.
    std::vector<std::pair<std::string, std::uint32_t>> copies;
};
void PrintTo(const BlockLayout& layout, std::ostream* os)
{
    *os << layout.name;
}

class BlockDevices : public testing::TestWithParam<BlockLayout> {};

// Each change is one pwrite of the image, synced and read back from the
// device, on the copy that is not current; the old copy's flag is then
// cleared and synced, and no other byte of the device changes.
TEST_P(BlockDevices, CopiesAreWrittenInPlaceAndSynced)
{
    const BlockLayout& layout = GetParam();
    env_test::Rig rig(layout.config);
    const Bytes outside = env_test::pattern(0x4000, 0x33);
    for (const std::string& device : layout.devices) {
        rig.sim.add_device(device, flash_sim::block_device(0x4000));
        rig.sim.seed(device, 0, outside);
    }
    const bool two = layout.copies.size() == 2;
    for (int round = 1; round <= 3; ++round) {
        rig.sim.reset_counters();
        const std::string value = std::to_string(round);
        const Outcome changed = set(rig, "round", value.c_str());
        ASSERT_EQ(changed.result, 0) << changed.message;
        EXPECT_EQ(get(rig, "round"), value);
        EXPECT_EQ(rig.sim.calls(Op::erase) + rig.sim.calls(Op::info), 0U) << "no MTD request";
        EXPECT_EQ(rig.sim.calls(Op::pwrite), two ? 2U : 1U) << "the new copy, then the old copy's flag";
        EXPECT_EQ(rig.sim.calls(Op::fsync), rig.sim.calls(Op::pwrite));
        EXPECT_EQ(rig.sim.calls(Op::drop_cached), rig.sim.calls(Op::pwrite)) << "each read back from the device";
        if (two) {
            // Round 1 writes copy 1, as both start without a valid copy.
            const auto& [new_path, new_offset] = layout.copies[round % 2];
            const auto& [old_path, old_offset] = layout.copies[1 - round % 2];
            EXPECT_EQ(flag_at(rig, new_path, new_offset), 1) << "round " << round;
            EXPECT_EQ(flag_at(rig, old_path, old_offset), 0) << "round " << round;
        }
    }
    for (const std::string& device : layout.devices) {
        Bytes held = rig.sim.contents(device, 0, 0x4000);
        Bytes expected = outside;
        for (const auto& [path, offset] : layout.copies)
            if (path == device)
                std::copy_n(held.begin() + offset, 0x1000, expected.begin() + offset);
        EXPECT_EQ(held, expected) << device << ": the bytes outside the images";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockDevices,
    testing::Values(
        BlockLayout{"one copy", "/dev/mmcblk0 0x1000 0x1000 0x1000\n", {"/dev/mmcblk0"}, {{"/dev/mmcblk0", 0x1000}}},
        // The places boot loaders use on eMMC: counted back from the end.
        BlockLayout{"two copies on one device, offsets from its end",
                    "/dev/mmcblk0 -0x2000 0x1000 0x1000\n/dev/mmcblk0 -0x1000 0x1000 0x1000\n",
                    {"/dev/mmcblk0"},
                    {{"/dev/mmcblk0", 0x2000}, {"/dev/mmcblk0", 0x3000}}},
        BlockLayout{"two copies on two boot partitions",
                    "/dev/mmcblk0boot0 -0x1000 0x1000 0x1000\n/dev/mmcblk0boot1 -0x1000 0x1000 0x1000\n",
                    {"/dev/mmcblk0boot0", "/dev/mmcblk0boot1"},
                    {{"/dev/mmcblk0boot0", 0x3000}, {"/dev/mmcblk0boot1", 0x3000}}}),
    env_test::CaseName());

// An eMMC boot partition comes up read-only with its force_ro switch at 1:
// the switch is cleared for the change and set back to 1 on every way out;
// a device that stays read-only is refused by name before anything of
// either copy is written.
TEST(BlockDevices, ForceRoIsClearedForTheChangeAndSetAgainOnEveryPath)
{
    constexpr const char* boot0 = "/dev/mmcblk0boot0";
    constexpr const char* boot1 = "/dev/mmcblk0boot1";
    const struct {
        const char* name;
        std::optional<bool> force_ro; // both partitions' switch, where they have one
        bool stays_read_only;         // boot1, the next copy written, whatever its switch
        std::optional<flash_sim::Fault> fault;
        int result;
        std::string message;
    } cases[] = {
        {"the change is written", true, false, {}, 0, ""},
        {"a write fails", true, false, flash_sim::Fault{Op::pwrite, EIO}, -1,
         "Write error on /dev/mmcblk0boot1: " + env_test::error_text(EIO) + "\nError: can't write fw_env to flash\n"},
        {"the switch cannot be cleared", true, false, flash_sim::Fault{Op::force_ro, EACCES, 2}, -1,
         "Cannot clear the force_ro switch of /dev/mmcblk0boot1: " + env_test::error_text(EACCES) +
             "\nError: can't write fw_env to flash\n"},
        {"the device stays read-only",
         true,
         true,
         {},
         -1,
         "/dev/mmcblk0boot1 stays read-only with its force_ro switch cleared\nError: can't write fw_env to flash\n"},
        {"a read-only device whose switch is 0",
         false,
         true,
         {},
         -1,
         "/dev/mmcblk0boot1 is read-only, and not by its force_ro switch, which is 0\n"
         "Error: can't write fw_env to flash\n"},
        {"a read-only device without a switch",
         std::nullopt,
         true,
         {},
         -1,
         "/dev/mmcblk0boot1 is read-only, and it has no force_ro switch to make it writable\n"
         "Error: can't write fw_env to flash\n"},
    };
    for (const auto& c : cases) {
        env_test::Rig rig("/dev/mmcblk0boot0 -0x1000 0x1000 0x1000\n/dev/mmcblk0boot1 -0x1000 0x1000 0x1000\n");
        for (const char* device : {boot0, boot1}) {
            flash_sim::Geometry partition = flash_sim::block_device(0x4000);
            partition.force_ro = c.force_ro;
            partition.stays_read_only = c.stays_read_only && device == std::string(boot1);
            rig.sim.add_device(device, partition);
        }
        // Copy 0 current, written last with flag 1; copy 1 next.
        for (const auto& [device, flag] : {std::pair{boot0, 1}, std::pair{boot1, 0}})
            rig.sim.seed(device, 0x3000,
                         env_test::make_image(0x1000, env_test::env_list({"a=old"}), std::uint8_t(flag)));
        const Bytes before0 = rig.sim.contents(boot0, 0, 0x4000);
        const Bytes before1 = rig.sim.contents(boot1, 0, 0x4000);
        if (c.fault)
            rig.sim.inject(*c.fault);
        const Outcome changed = set(rig, "a", "new");
        EXPECT_EQ(changed.result, c.result) << c.name;
        EXPECT_EQ(changed.message, c.message) << c.name;
        rig.sim.clear_faults();
        EXPECT_EQ(rig.sim.force_ro(boot0), c.force_ro) << c.name << ": as it was";
        EXPECT_EQ(rig.sim.force_ro(boot1), c.force_ro) << c.name << ": as it was";
        if (c.result == 0) {
            EXPECT_EQ(flag_at(rig, boot0, 0x3000), 0) << c.name;
            EXPECT_EQ(get(rig, "a"), "new") << c.name;
            continue;
        }
        EXPECT_EQ(rig.sim.contents(boot0, 0, 0x4000), before0) << c.name << ": the old copy untouched";
        if (!c.fault) {
            EXPECT_EQ(rig.sim.contents(boot1, 0, 0x4000), before1) << c.name << ": nothing written";
        }
        EXPECT_EQ(get(rig, "a"), "old") << c.name;
    }
}

// ---- UBI volumes ---------------------------------------------------------

struct VolumeLayout {
    const char* name;
    const char* config;
    std::uint32_t lebs; // of each volume
    bool atomic;        // each copy lies in one logical erase block
};
void PrintTo(const VolumeLayout& layout, std::ostream* os)
{
    *os << layout.name;
}

class UbiVolumes : public testing::TestWithParam<VolumeLayout> {};

// A copy that fits in one logical erase block is changed by the atomic
// change of that block; a larger one by an update of the whole volume. With
// two volumes the old copy's flag is cleared by changing it the same way.
TEST_P(UbiVolumes, EachCopyIsChangedAsAWhole)
{
    const VolumeLayout& layout = GetParam();
    env_test::Rig rig(layout.config);
    for (const char* volume : {"/dev/ubi0_0", "/dev/ubi0_1"})
        rig.sim.add_device(volume, flash_sim::ubi_volume(layout.lebs, leb));
    const bool two = std::string(layout.config).find("ubi0_1") != std::string::npos;
    for (int round = 1; round <= 3; ++round) {
        rig.sim.reset_counters();
        const std::string value = std::to_string(round);
        const Outcome changed = set(rig, "round", value.c_str());
        ASSERT_EQ(changed.result, 0) << changed.message;
        EXPECT_EQ(get(rig, "round"), value);
        const unsigned changes = two ? 2U : 1U;
        EXPECT_EQ(rig.sim.calls(Op::leb_change), layout.atomic ? changes : 0U) << "round " << round;
        EXPECT_EQ(rig.sim.calls(Op::volume_update), layout.atomic ? 0U : changes) << "round " << round;
        if (two) {
            const std::string new_copy = round % 2 == 1 ? "/dev/ubi0_1" : "/dev/ubi0_0";
            const std::string old_copy = round % 2 == 1 ? "/dev/ubi0_0" : "/dev/ubi0_1";
            EXPECT_EQ(flag_at(rig, new_copy, 0), 1) << "round " << round;
            EXPECT_EQ(flag_at(rig, old_copy, 0), 0) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UbiVolumes,
                         testing::Values(VolumeLayout{"one copy in one block", "/dev/ubi0_0 0 800 800\n", 4, true},
                                         VolumeLayout{"one copy over two blocks", "/dev/ubi0_0 0 1000 1000\n", 4,
                                                      false},
                                         VolumeLayout{"two copies in one block each",
                                                      "/dev/ubi0_0 0 400 400\n/dev/ubi0_1 0 400 400\n", 1, true},
                                         VolumeLayout{"two copies over two blocks each",
                                                      "/dev/ubi0_0 0 1000 1000\n/dev/ubi0_1 0 1000 1000\n", 2, false}),
                         env_test::CaseName());

// An update of a volume that a power cut (or a killed writer) left
// unfinished leaves the volume unreadable: its copy is lost, the other one
// is used, and the next change, which goes to that volume, writes it whole
// so that it can be read again.
TEST(UbiVolumes, AnInterruptedUpdateLosesThatCopyOnly)
{
    env_test::Rig rig("/dev/ubi0_0 0 800 800\n/dev/ubi0_1 0 800 800\n");
    rig.sim.add_device("/dev/ubi0_0", flash_sim::ubi_volume(2, leb));
    rig.sim.add_device("/dev/ubi0_1", flash_sim::ubi_volume(2, leb));
    ASSERT_EQ(set(rig, "a", "1").result, 0);
    ASSERT_EQ(set(rig, "a", "2").result, 0); // copy 0, current
    const int fd = rig.sim.open("/dev/ubi0_1", O_RDWR);
    ASSERT_EQ(rig.sim.start_volume_update(fd, 0x800), 0);
    ASSERT_EQ(rig.sim.close(fd), 0);
    ASSERT_TRUE(rig.sim.update_marker("/dev/ubi0_1"));

    EXPECT_EQ(get(rig, "a"), "2");
    EXPECT_EQ(rig.log.take(), "");
    CaptureStdout();
    fwenv::print_copy_status(rig.env);
    EXPECT_NE(GetCapturedStdout().find("copy 1: UBI volume (atomic LEB change) /dev/ubi0_1 offset 0x0: CRC bad, flag "
                                       "255, the volume's last update was interrupted\n"),
              std::string::npos);

    rig.sim.reset_counters();
    ASSERT_EQ(set(rig, "a", "3").result, 0);
    EXPECT_EQ(rig.sim.calls(Op::volume_update), 1U) << "the damaged volume is written whole";
    EXPECT_EQ(rig.sim.calls(Op::leb_change), 1U) << "the old copy's flag, atomically";
    EXPECT_FALSE(rig.sim.update_marker("/dev/ubi0_1"));
    EXPECT_EQ(get(rig, "a"), "3");

    // With one volume the copy is gone: the default environment.
    rig.configure("/dev/ubi0_1 0 800 800\n");
    const int again = rig.sim.open("/dev/ubi0_1", O_RDWR);
    ASSERT_EQ(rig.sim.start_volume_update(again, 0x800), 0);
    ASSERT_EQ(rig.sim.close(again), 0);
    EXPECT_EQ(get(rig, "bootdelay"), "3");
    EXPECT_EQ(rig.log.take(), "Warning: Bad CRC, using default environment\n");
}

// ---- Where the copies lie ------------------------------------------------

// A negative offset counts back from the end of the device, whatever its
// kind: the size the device check learns from the device itself.
TEST(DeviceKinds, ANegativeOffsetCountsBackFromTheDevicesEnd)
{
    env_test::Rig rig("/dev/mtd0 -0x800 0x800 0x800\n/dev/mmcblk0 -0x800 0x800 0x800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mmcblk0", flash_sim::block_device(0x3000));
    rig.sim.add_device("/dev/ubi0_0", flash_sim::ubi_volume(3, leb));
    const fwenv::DeviceTable table = rig.table();
    EXPECT_EQ(table.devices.at(0).offset, 0x3800U);
    EXPECT_EQ(table.devices.at(0).kind, fwenv::DeviceKind::mtd);
    EXPECT_EQ(table.devices.at(1).offset, 0x2800U);
    EXPECT_EQ(table.devices.at(1).kind, fwenv::DeviceKind::block);
    rig.configure("/dev/ubi0_0 -0x800 0x800 0x800\n");
    EXPECT_EQ(rig.table().devices.at(0).offset, 0x1000U);
    EXPECT_EQ(rig.table().devices.at(0).kind, fwenv::DeviceKind::ubi_volume);

    fwenv::ImageFilePort images(fwenv::ImageMedium::block);
    env_test::MessageLog log;
    const fwenv::Environment env(images,
                                 rig.dir.write("images.config", rig.dir.write("disk.img", std::string(0x5000, '\0')) +
                                                                    " -0x1000 0x800 0x1000\n"),
                                 log);
    const fwenv::Loaded<fwenv::DeviceTable> image_table = fwenv::read_device_table(env);
    ASSERT_TRUE(image_table) << log.take();
    EXPECT_EQ(image_table->devices.at(0).offset, 0x4000U);
    EXPECT_EQ(image_table->devices.at(0).kind, fwenv::DeviceKind::block);
}

// Where no copy is valid, the search for what the device holds looks at a
// block device's areas as at erase blocks, never through the whole device,
// and names an image of another size in the configured place.
TEST(DeviceKinds, TheSearchOfABlockDeviceLooksNearItsCopiesOnly)
{
    constexpr std::uint32_t disk = 0x400000;
    env_test::Rig rig("/dev/mmcblk0 -0x4000 0x1000 0x1000\n");
    rig.sim.add_device("/dev/mmcblk0", flash_sim::block_device(disk));
    rig.sim.seed("/dev/mmcblk0", 0, Bytes(disk, 0x5A)); // no image anywhere, and CRC fields that look written
    EXPECT_EQ(get(rig, "bootdelay"), "3");
    EXPECT_EQ(rig.log.take(), "Warning: Bad CRC, using default environment\n");
    EXPECT_LT(rig.sim.bytes_read("/dev/mmcblk0"), 0x200000U) << "not the whole device";

    rig.sim.seed("/dev/mmcblk0", disk - 0x4000, env_test::make_image(0x2000, env_test::env_list({"a=1"})));
    rig.sim.reset_counters();
    EXPECT_FALSE(get(rig, "a"));
    EXPECT_NE(rig.log.take().find("/dev/mmcblk0 at 0x3fc000 holds an environment of 0x2000 bytes"), std::string::npos);
}

// ---- What is refused -----------------------------------------------------

// Each refusal names the device and what keeps it from holding a copy; a
// change is refused with nothing written.
TEST(DeviceKinds, DevicesThatCannotHoldTheCopyAreRefusedByName)
{
    const struct {
        const char* name;
        std::string config;
        std::string message;
    } cases[] = {
        {"a static UBI volume", "/dev/ubi0_2 0 800 800\n",
         "/dev/ubi0_2 is a static UBI volume, which is only written whole: the environment needs a dynamic one\n"},
        {"a UBI volume smaller than the image", "/dev/ubi0_0 0 0x2000 0x2000\n",
         "/dev/ubi0_0 is a UBI volume of 4096 bytes, too small for the image of 8192 bytes at offset 0x0\n"},
        {"two copies in one UBI volume", "/dev/ubi0_0 0 400 400\n/dev/ubi0_0 0x800 400 400\n",
         "CONFIG:2: device /dev/ubi0_0: both copies lie in one UBI volume, and an update of the whole volume would "
         "wipe the other copy: give each copy a volume of its own\nCannot parse config file: Invalid argument\n"},
        {"a block device shorter than the image", "/dev/mmcblk0 0x3800 0x1000 0x800 2\n",
         "/dev/mmcblk0 is 16384 bytes; the configuration needs 18432 (image end up to 0x4800)\n"},
        {"an offset counting back further than the device", "/dev/mmcblk0 -0x8000 0x1000 0x1000\n",
         "/dev/mmcblk0 is 16384 bytes, fewer than the offset -0x8000 counts back from its end\n"},
        // The end of a device of 0x3c00 bytes is no erase-block boundary.
        {"an offset from the end whose image leaves its reserved range", "/dev/mmcblk1 -0x1000 0x1000 0x1000\n",
         "CONFIG:1: device /dev/mmcblk1: image size 0x1000 at offset 0x2c00 does not fit in its reserved range of "
         "0x1000 bytes from 0x2000 (erase-block count 1)\nCannot parse config file: Invalid argument\n"},
        {"NAND flash with a block device", "/dev/mtd0 0 800 800\n/dev/mmcblk0 0 800 800\n",
         "Incompatible flash types!\n"},
    };
    for (const auto& c : cases) {
        env_test::Rig rig(c.config);
        rig.sim.add_device("/dev/ubi0_0", flash_sim::ubi_volume(2, leb));
        flash_sim::Geometry fixed = flash_sim::ubi_volume(2, leb);
        fixed.static_volume = true;
        rig.sim.add_device("/dev/ubi0_2", fixed);
        rig.sim.add_device("/dev/mmcblk0", flash_sim::block_device(0x4000));
        rig.sim.add_device("/dev/mmcblk1", flash_sim::block_device(0x3c00));
        rig.sim.add_device("/dev/mtd0", flash_sim::nand(0x4000, 0x800, 0x200));
        auto [result, message] = set(rig, "a", "1");
        EXPECT_EQ(result, -1) << c.name;
        const std::size_t at = message.find(rig.env.config_path);
        if (at != std::string::npos)
            message.replace(at, rig.env.config_path.size(), "CONFIG");
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(rig.sim.calls(Op::pwrite) + rig.sim.calls(Op::write) + rig.sim.calls(Op::erase), 0U) << c.name;
    }
}

} // namespace
