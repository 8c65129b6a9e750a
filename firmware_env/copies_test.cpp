/*
 * Drives the loading and writing of environment copies against simulated flash and checks results,
 * messages, flash contents and open descriptors together. Most tests give a Rig a configuration
 * text, add devices to its simulator and seed them with images, then load or change the
 * environment through rig.env. Faults are injected per operation, and where a fault is meant for
 * the write it goes in after the load, which would otherwise meet it first. The log collects
 * messages until take() hands them over and empties it, so a test takes it after each step whose
 * messages it wants to tell apart. The tests of writing mostly call write_environment on a change
 * prepared by load_for_change, and several load again afterwards to see which copy the flash now
 * makes current.
 */
#include "firmware_env/copies.h"

// Both declarations of the exported default environment, which the
// compiler holds against each other.
#include "firmware_env/default_environment.h"
#include "firmware_env/fw_env.h"
#include "firmware_env/variables.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using env_test::error_text;
using env_test::make_image;
using env_test::pattern;
using env_test::Rig;
using flash_sim::FlashSim;
using flash_sim::Op;
using Bytes = std::vector<std::uint8_t>;

const char* const bad_crc_warning = "Warning: Bad CRC, using default environment\n";

// Copies by range, so zero bytes are kept and the string is as long as the area. Comparisons with
// it cover the separators between entries and whatever lies behind the list.
std::string text(std::span<const std::uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(LoadOneCopy, ValidCopyIsUsedAsRead)
{
    Rig rig("/dev/mtd0 0 100 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    // Without a flag the image has the layout of one copy: four CRC bytes, then the variables. The
    // last argument fills the space behind the list, so bytes that a load changed there would
    // show.
    const auto image = make_image(0x100, env_test::env_list({"a=1", "b=2"}), std::nullopt, false, 0x5A);
    rig.sim.seed("/dev/mtd0", 0, image);

    const auto loaded = fwenv::load_environment(rig.env);
    EXPECT_EQ(rig.log.take(), "");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(text(loaded->vars()), env_test::vars_of(image, false));
    EXPECT_EQ(loaded->copy, 0);
    EXPECT_EQ(loaded->scheme, fwenv::FLAG_NONE);
    EXPECT_FALSE(loaded->has_flag());
}

TEST(LoadOneCopy, BadCrcGivesTheDefaultAndKeepsTheRestAndFlash)
{
    Rig rig("/dev/mtd0 0 400 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    const auto image = make_image(0x400, env_test::env_list({"a=1"}), std::nullopt, true, 0x5A);
    rig.sim.seed("/dev/mtd0", 0, image);

    const auto loaded = fwenv::load_environment(rig.env);
    EXPECT_EQ(rig.log.take(), bad_crc_warning);
    ASSERT_TRUE(loaded);
    const std::string vars = text(loaded->vars());
    // The default list takes 204 bytes of the 0x400 - 4 = 1020 in the variable area. The other 816
    // must still hold what was read, which the 0x5A filler makes visible.
    EXPECT_EQ(vars.substr(0, 204), env_test::default_list());
    EXPECT_EQ(vars.substr(204), env_test::vars_of(image, false).substr(204)) << "bytes behind the list stay";
    // The stored CRC is still the failing one, since the fallback replaces only variables. An
    // image loaded this way has to be sealed before it is written, or the next load would reject
    // it again.
    EXPECT_EQ(fwenv::stored_crc(loaded->bytes), fwenv::stored_crc(image)) << "stored CRC stays as read";
    EXPECT_EQ(rig.sim.contents("/dev/mtd0", 0, 0x400), image) << "loading never writes";
}

TEST(LoadOneCopy, FailuresLeaveNoImage)
{
    Rig rig("/dev/mtd0 0 100 1000\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
    // The info request fails before any copy has been read. The load must then give no image at
    // all, not the default environment, which is reserved for copies that were read and found
    // invalid.
    rig.sim.inject({flash_sim::Op::info, ENOTTY});
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(rig.log.take(),
              "Cannot get MTD information: Inappropriate ioctl for device\n/dev/mtd0 is not an MTD device\n");
    EXPECT_EQ(rig.sim.open_descriptors(), 0U);
}

// Images as the boot loader writes and reads them, spelled out byte for
// byte with CRCs worked out apart from the store (zlib.crc32 over the
// variable area): the store reads them as valid and, changing a=1 to a=2,
// writes exactly the other one.
TEST(ImageOnFlash, KnownImagesAreReadAndWrittenByteForByte)
{
    // Puts the entry behind the given header: four CRC bytes, and a fifth byte for the flag when
    // there are two copies. Of the two zero bytes after the value, the first ends the entry and
    // the second ends the list. With a four-byte header that makes 4 + 3 + 2 = 9 bytes, and zeros
    // fill the rest up to the image size of 0x20, because the CRC covers the whole variable area.
    const auto image = [](std::initializer_list<std::uint8_t> header, char value) {
        Bytes bytes(header);
        const std::string list = std::string("a=") + value + std::string(2, '\0');
        bytes.insert(bytes.end(), list.begin(), list.end());
        bytes.resize(0x20, 0);
        return bytes;
    };
    const struct {
        const char* name;
        const char* config;
        Bytes a1; // on /dev/mtd0 at 0
        Bytes a2; // what the change writes, where the next copy lies
        const char* written_to;
    } cases[] = {
        {"one copy", "/dev/mtd0 0 20 100\n", image({0x3b, 0x78, 0x4d, 0x37}, '1'), image({0xc3, 0x95, 0x1a, 0xc5}, '2'),
         "/dev/mtd0"},
        {"two copies, the CRC leaving out the flag byte", "/dev/mtd0 0 20 100\n/dev/mtd1 0 20 100\n",
         image({0xcd, 0xbb, 0x29, 0x9a, 0x01}, '1'), image({0x9e, 0x0d, 0xc4, 0xaf, 0x01}, '2'), "/dev/mtd1"},
    };
    for (const auto& c : cases) {
        Rig rig(c.config);
        for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
            rig.sim.add_device(path, flash_sim::nor(0x100, 0x100));
        // Only the first device gets an image. With two copies configured the second one is blank
        // and fails its CRC, so copy 0 is current and the change goes to /dev/mtd1. With one copy
        // the change goes back to /dev/mtd0.
        rig.sim.seed("/dev/mtd0", 0, c.a1);
        const auto loaded = fwenv::load_environment(rig.env);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(rig.log.take(), "") << c.name << ": no warning of a bad CRC";
        // The length is given because construction from a plain literal would stop at the zero
        // byte, and the comparison would no longer check that the entry ends there.
        EXPECT_EQ(text(loaded->vars()).substr(0, 4), std::string("a=1\0", 4)) << c.name;

        const fwenv::VariableChange change{"a", "2"};
        ASSERT_EQ(fwenv::set_variables(rig.env, {&change, 1}).result, 0) << c.name << ": " << rig.log.take();
        EXPECT_EQ(rig.sim.contents(c.written_to, 0, 0x20), c.a2) << c.name;
    }
}

// The caller learns the error of the step that failed, also when closing
// the devices on the way out fails as well.
TEST(LoadOneCopy, AFailuresErrnoOutlivesAFailingCloseOnTheWayOut)
{
    for (const bool for_change : {false, true}) {
        Rig rig("/dev/mtd0 0 100 1000\n");
        rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x1000, 0x1000));
        rig.sim.inject({Op::read, EIO});
        // The read fails first and the close on the way out fails with another error. EIO must
        // survive in errno, and the log must hold the read's message alone. The descriptor count
        // still has to reach zero, so a descriptor whose close failed counts as closed.
        rig.sim.inject({Op::close, EBADF});
        errno = 0;
        // The two calls return different types, which the conditional operator cannot bring
        // together, so each is turned into a bool first.
        EXPECT_FALSE(for_change ? static_cast<bool>(fwenv::load_for_change(rig.env))
                                : static_cast<bool>(fwenv::load_environment(rig.env)));
        EXPECT_EQ(errno, EIO) << (for_change ? "change" : "load");
        EXPECT_EQ(rig.log.take(), "Read error on /dev/mtd0: " + error_text(EIO) + "\n");
        EXPECT_EQ(rig.sim.open_descriptors(), 0U);
    }
}

TEST(LoadLocked, AChangeKeepsOtherProcessesOffUntilItIsDone)
{
    Rig rig("/dev/mtd0 0 100 1000\n/dev/mtd1 0 100 1000\n");
    for (const char* device : {"/dev/mtd0", "/dev/mtd1"}) {
        rig.sim.add_device(device, flash_sim::nor(0x1000, 0x1000));
        rig.sim.seed(device, 0, make_image(0x100, env_test::env_list({"a=1"}), 1));
    }
    // Another process: its own environment, descriptors and lock requests
    // on the same devices.
    env_test::MessageLog other_log;
    fwenv::Environment other(rig.sim, rig.env.config_path, other_log);
    // With no time to wait, the first refused lock request is final. The test neither blocks nor
    // depends on timing, and the message reports 0 ms.
    other.lock_timeout = std::chrono::milliseconds{0};

    // The change is held in an optional so that reset() can destroy it in the middle of the test.
    // Its lock lives as long as the change does, and the requests of the other environment before
    // and after the reset show both states.
    std::optional<fwenv::EnvironmentChange> change = env_test::loaded(fwenv::load_for_change(rig.env));
    ASSERT_TRUE(change);
    // Reads made by the first load are dropped from the count. The zero checked below then speaks
    // for the two refused attempts alone: the lock is taken before the first byte is read.
    rig.sim.reset_counters();
    errno = 0;
    EXPECT_FALSE(fwenv::load_environment(other));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(other_log.take(),
              "Timed out after 0 ms waiting for the lock on /dev/mtd0: another process is using the environment\n");
    EXPECT_FALSE(fwenv::load_for_change(other));
    EXPECT_EQ(rig.sim.calls(Op::read), 0U) << "nothing read without the lock";

    change.reset();
    EXPECT_TRUE(fwenv::load_environment(other));
    EXPECT_TRUE(fwenv::load_environment(rig.env)) << "a load lets the lock go when it is done";
    // The change returned here is a temporary, so its lock and descriptors go when the statement
    // ends. That is why the descriptor count below can be zero although a change was loaded
    // successfully.
    EXPECT_TRUE(fwenv::load_for_change(other));
    EXPECT_EQ(rig.sim.open_descriptors(), 0U);
}

// While one load reads the copies, another process may load them too, but
// not change them.
TEST(LoadLocked, LoadsShareTheLock)
{
    env_test::TempDir dir;
    FlashSim sim;
    const std::string config = dir.write("fw_env.config", "/dev/mtd0 0 100 1000\n/dev/mtd1 0 100 1000\n");
    for (const char* device : {"/dev/mtd0", "/dev/mtd1"}) {
        sim.add_device(device, flash_sim::nor(0x1000, 0x1000));
        sim.seed(device, 0, make_image(0x100, env_test::env_list({"a=1"}), 1));
    }
    env_test::MessageLog other_log;
    fwenv::Environment other(sim, config, other_log);
    other.lock_timeout = std::chrono::milliseconds{0};
    // Only the environment under test goes through this port. The other one uses the simulator
    // directly, so its own reads do not trigger the hook again.
    env_test::WatchedPort port(sim);
    // Both results start out empty, and an empty optional equals neither true nor ETIMEDOUT. The
    // checks at the end therefore also fail if the hook never ran.
    std::optional<bool> other_loads;
    std::optional<int> other_change_error;
    // Runs inside the first load, after it has taken its shared lock and before it reads. The
    // other process tries a load, which may share the lock, and then a change, which needs it
    // exclusively. Later reads of the same load return at once because the results are already
    // recorded.
    port.before_read = [&] {
        if (other_loads)
            return;
        other_loads = static_cast<bool>(fwenv::load_environment(other));
        errno = 0;
        // Zero stands for a change that was granted. Clearing errno first makes sure that the
        // recorded number comes from this call.
        other_change_error = fwenv::load_for_change(other) ? 0 : errno;
    };
    env_test::MessageLog log;
    fwenv::Environment env(port, config, log);

    EXPECT_TRUE(fwenv::load_environment(env)) << log.take();
    EXPECT_EQ(other_loads, true) << other_log.take();
    EXPECT_EQ(other_change_error, ETIMEDOUT);
}

// A close that fails after a copy was read, after a copy was written or
// when the lock is let go fails the operation, whichever descriptor that
// was; a failure before the write writes nothing.
TEST(LoadLocked, AFailingCloseOfADescriptorUsedFailsTheOperation)
{
    const std::string io_error = "I/O error on /dev/mtd0: " + error_text(EIO) + "\n";
    // Closes come in a fixed order. Loading one copy closes the copy read and then the lock;
    // loading two closes both copies before the lock; changing one copy closes the copy read, the
    // descriptor written and the lock. The line "can't write fw_env" follows only for the second
    // and third close of a change, because the first one still belongs to the load.
    const struct {
        const char* name;
        const char* config;
        bool change;
        unsigned nth_close; // among the device's closes: each copy read, the copy written, the lock
        std::string message;
        bool two_copies;
    } cases[] = {
        {"load of one copy", "/dev/mtd0 0 100 1000\n", false, 1, io_error, false},
        {"load of one copy, the lock", "/dev/mtd0 0 100 1000\n", false, 2, io_error, false},
        {"load of two copies on one device", "/dev/mtd0 0 100 1000\n/dev/mtd0 1000 100 1000\n", false, 2, io_error,
         true},
        {"change of one copy", "/dev/mtd0 0 100 1000\n", true, 1, io_error, false},
        {"change of one copy, the descriptor written", "/dev/mtd0 0 100 1000\n", true, 2,
         io_error + "Error: can't write fw_env to flash\n", false},
        {"change of one copy, the lock", "/dev/mtd0 0 100 1000\n", true, 3,
         io_error + "Error: can't write fw_env to flash\n", false},
    };
    for (const auto& c : cases) {
        Rig rig(c.config);
        rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x1000));
        // Two configured copies mean images with a flag byte, so the seeded image needs one as
        // well. A single copy must have none, or its CRC would be computed over the wrong bytes.
        const std::optional<std::uint8_t> flag = c.two_copies ? std::optional<std::uint8_t>(1) : std::nullopt;
        rig.sim.seed("/dev/mtd0", 0, make_image(0x100, env_test::env_list({"a=1"}), flag));
        rig.sim.inject({Op::close, EIO, c.nth_close, "/dev/mtd0"});
        if (c.change) {
            const fwenv::VariableChange change{"a", "2"};
            EXPECT_EQ(fwenv::set_variables(rig.env, {&change, 1}).result, -1) << c.name;
        } else {
            EXPECT_FALSE(fwenv::load_environment(rig.env)) << c.name;
        }
        EXPECT_EQ(rig.log.take(), c.message) << c.name;
        EXPECT_EQ(rig.sim.open_descriptors(), 0U) << c.name;
    }
}

// The default fallback into variable areas of every interesting length.
struct FallbackCase {
    const char* name;
    std::size_t area;
    // Given to the exported size variable, which need not agree with the real length of the array.
    // The cases with 100000 and 12 set it apart from the array on purpose.
    unsigned default_size;
    std::string expected; // the start of the area after the fallback
};
// Shown by its description in test names and failure reports.
void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultFallback : public testing::TestWithParam<FallbackCase> {
protected:
    // The size is a global that every fallback in this process reads. Without restoring it, a case
    // that set 12 would change the default environment seen by the tests that run afterwards.
    void TearDown() override { default_environment_size = sizeof default_environment; }
};

TEST_P(DefaultFallback, CopiesWhatFitsAndKeepsTheListEnded)
{
    const FallbackCase& test = GetParam();
    default_environment_size = test.default_size;
    // The area starts out full of x, and the expectation is padded with x to the same length. A
    // fallback that wrote past the end of what it should copy would show up as a mismatch.
    std::vector<std::uint8_t> area(test.area, 'x');
    fwenv::install_default_environment(area);
    const std::string expected = test.expected + std::string(test.area - test.expected.size(), 'x');
    EXPECT_EQ(text(area), expected);
}

const std::string& list()
{
    return env_test::default_list();
}

// A list that does not fit is cut after its last whole entry and ended with a zero byte. At 203
// bytes, 194 bytes of entries and one zero are written and the last 8 bytes stay. At 11 bytes the
// first entry with its zero takes 10 and the end of the list the last one; at 10 there is no room
// for both, so only the end is written. A size of 12 fits the area and is therefore copied
// unchanged, although it stops two bytes into the second entry.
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
    bool nand;
    // A copy marked false is seeded with a CRC that does not match. Its flag is still written, so
    // the cases can show that a flag counts for nothing without a valid CRC.
    bool valid0, valid1;
    std::uint8_t flag0, flag1;
    int chosen;
    // The line of flags the devices' scheme never writes, if any: chosen
    // as always, but no change may write over them.
    std::string scheme_line{};
};
// Shown by its description in test names and failure reports.
void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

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

    const auto loaded = fwenv::load_environment(rig.env);
    const std::string message = rig.log.take();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->copy, test.chosen);
    // The scheme follows the type of the devices and not the flags found. It must be right even
    // when both copies are bad, because a later write uses it to choose the new flag.
    EXPECT_EQ(loaded->scheme, test.nand ? fwenv::FLAG_INCREMENTAL : fwenv::FLAG_BOOLEAN);
    EXPECT_TRUE(loaded->has_flag());
    // Four CRC bytes and one flag byte come off the image: 0x800 - 5 = 0x7FB for copy 0 and 0x400
    // - 5 = 0x3FB for copy 1. A size taken from the wrong row would fail here.
    EXPECT_EQ(loaded->vars().size(), test.chosen == 0 ? 0x7FBU : 0x3FBU);
    const std::string vars = text(loaded->vars());
    if (!test.valid0 && !test.valid1) {
        EXPECT_EQ(message, bad_crc_warning);
        EXPECT_EQ(vars.substr(0, 204), list());
    } else {
        EXPECT_EQ(message, test.scheme_line.empty() ? "" : "Warning: " + test.scheme_line);
        EXPECT_EQ(vars.substr(0, 8), test.chosen == 0 ? std::string("copy=0\0\0", 8) : std::string("copy=1\0\0", 8));
    }
    const Bytes before0 = rig.sim.contents("/dev/mtd0", 0, 0x4000);
    const Bytes before1 = rig.sim.contents("/dev/mtd1", 0, 0x4000);
    const fwenv::VariableChange change{"x", "1"};
    // The configured image sizes differ, and that alone makes a write refuse. For the flag
    // mismatches the exact message is therefore what counts: it shows that the change was stopped
    // while loading, by the flags, before the sizes were compared.
    const int result = fwenv::set_variables(rig.env, {&change, 1}).result;
    if (test.scheme_line.empty())
        return;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(rig.log.take(), test.scheme_line);
    EXPECT_TRUE(rig.sim.contents("/dev/mtd0", 0, 0x4000) == before0 &&
                rig.sim.contents("/dev/mtd1", 0, 0x4000) == before1)
        << "nothing written";
}

std::string flags_line(unsigned flag0, unsigned flag1, const char* what)
{
    return "/dev/mtd0 at 0x0 and /dev/mtd1 at 0x0: the flags " + std::to_string(flag0) + " and " +
           std::to_string(flag1) + " " + what + "\n";
}

// Expected when NOR devices hold a flag other than 0, 1 or 255, as in the pairs 2 3, 1 2 and 255
// 5. The boolean scheme does not write such values, while a counter passes through them.
const char* const nand_counters = "are NAND counters: the devices are NAND, not NOR";
const char* const nor_flags = "are NOR flags, not NAND counters: the devices are NOR, not NAND";

// On NOR, 255 wins over 1 and 1 over 0; equal flags and pairs of counters go to copy 0. On NAND
// the higher counter wins, except that 0 beside 255 counts as the newer one after wrapping. That
// exception holds for this pair only: with 0 and 254 the copy with 254 is taken. In the last case
// the flags 0 and 1 would choose copy 1, but neither copy is valid and so copy 0 is used.
INSTANTIATE_TEST_SUITE_P(
    Load, CopySelection,
    testing::Values(
        SelectionCase{"nor 1 0", false, true, true, 1, 0, 0}, SelectionCase{"nor 0 1", false, true, true, 0, 1, 1},
        SelectionCase{"nor 1 1", false, true, true, 1, 1, 0}, SelectionCase{"nor 0 0", false, true, true, 0, 0, 0},
        SelectionCase{"nor FF 1", false, true, true, 0xFF, 1, 0},
        SelectionCase{"nor 1 FF", false, true, true, 1, 0xFF, 1},
        SelectionCase{"nor FF FF", false, true, true, 0xFF, 0xFF, 0},
        SelectionCase{"nor 2 3", false, true, true, 2, 3, 0, flags_line(2, 3, nand_counters)},
        SelectionCase{"nor 1 2", false, true, true, 1, 2, 0, flags_line(1, 2, nand_counters)},
        SelectionCase{"nor FF 5", false, true, true, 0xFF, 5, 0, flags_line(255, 5, nand_counters)},
        SelectionCase{"nand 255 0 wraps", true, true, true, 255, 0, 1},
        SelectionCase{"nand 0 255 wraps", true, true, true, 0, 255, 0},
        SelectionCase{"nand 6 7", true, true, true, 6, 7, 1}, SelectionCase{"nand 7 6", true, true, true, 7, 6, 0},
        SelectionCase{"nand 9 9", true, true, true, 9, 9, 0}, SelectionCase{"nand 0 254", true, true, true, 0, 254, 1},
        // 0 and 1 are counters as well as boolean flags, and a factory image
        // may carry one flag in both copies: only 1 beside 255 is certain.
        SelectionCase{"nand 1 0", true, true, true, 1, 0, 0}, SelectionCase{"nand 1 1", true, true, true, 1, 1, 0},
        SelectionCase{"nand 1 FF", true, true, true, 1, 0xFF, 1, flags_line(1, 255, nor_flags)},
        SelectionCase{"nand FF 1", true, true, true, 0xFF, 1, 0, flags_line(255, 1, nor_flags)},
        SelectionCase{"bad copy 0 loses whatever its flag", false, false, true, 1, 0, 1},
        SelectionCase{"bad copy 1 loses whatever its flag", true, true, false, 0, 9, 0},
        SelectionCase{"both bad give the default in copy 0", false, false, false, 0, 1, 0}),
    env_test::CaseName());

// A configuration that names one copy over the image of two copies, or two
// over images of one: the CRC fails only for the configured layout. A
// change is refused before anything is erased (the default environment
// would go over the newest data); a listing gets the default environment
// with its warning and the line. A copy bad in both layouts is as before.
TEST(LoadLayout, ACopyOfTheOtherLayoutIsNamedAndRefusesChanges)
{
    const std::string newest = env_test::env_list({"newest=1"});
    Bytes torn = make_image(0x800, newest, 1);
    // Flips one bit after the CRC was computed. The byte at 0x400 lies in the variable area with
    // or without a flag byte, so the copy fails in both layouts and no mismatch may be reported
    // for it.
    torn[0x400] ^= 0x01;
    const std::string add_line = "/dev/mtd0 at 0x800 holds an environment of the two-copy layout (flag byte at "
                                 "offset 4), but the configuration names one copy: add the second copy's device line\n";
    const std::string remove_line =
        "/dev/mtd0 at 0x800 holds an environment of the one-copy layout (no flag byte), but the configuration names "
        "two copies: remove the other copy's device line\n";
    // The other copy blank: a board of one copy meant to have two.
    const std::string move_line =
        "/dev/mtd0 at 0x800 holds an environment of the one-copy layout (no flag byte), and /dev/mtd1 at 0x0 is "
        "blank: to move the board to two copies, save the variables with line 1 alone (fw_printenv > saved.env), "
        "erase /dev/mtd0 from 0x800 for 0x800 bytes, then restore them with both lines (fw_setenv "
        "--replace=saved.env); to keep one copy, remove line 2\n";
    const struct {
        const char* name;
        bool two_configured;
        Bytes copy0;      // at 0x800 of /dev/mtd0
        Bytes copy1;      // at 0 of /dev/mtd1
        std::string line; // empty: a copy bad in both layouts
    } cases[] = {
        {"one configured over two copies' image", false, make_image(0x800, newest, 1), {}, add_line},
        {"two configured over one copy's image", true, make_image(0x800, newest), pattern(0x800, 7), remove_line},
        {"two configured over one copy's image, the other blank", true, make_image(0x800, newest), {}, move_line},
        {"one configured, copy torn", false, torn, {}, ""},
        {"two configured, copy torn", true, torn, {}, ""},
        {"one configured, blank flash", false, Bytes(0x800, 0xFF), {}, ""},
    };
    for (const auto& c : cases) {
        for (const bool nand : {false, true}) {
            const std::string what = std::string(c.name) + (nand ? ", NAND" : ", NOR");
            Rig rig(c.two_configured ? "/dev/mtd0 800 800 800\n/dev/mtd1 0 800 800\n" : "/dev/mtd0 800 800 800\n");
            for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
                rig.sim.add_device(path, nand ? flash_sim::nand(0x4000, 0x800, 0x200) : flash_sim::nor(0x4000, 0x800));
            rig.sim.seed("/dev/mtd0", 0x800, c.copy0);
            rig.sim.seed("/dev/mtd1", 0, c.copy1);
            const Bytes before = rig.sim.contents("/dev/mtd0", 0, 0x4000);

            const auto loaded = fwenv::load_environment(rig.env);
            ASSERT_TRUE(loaded) << what;
            EXPECT_EQ(rig.log.take(), bad_crc_warning + c.line) << what;
            EXPECT_EQ(text(loaded->vars()).substr(0, 204), list()) << what;

            const fwenv::VariableChange change{"x", "1"};
            errno = 0;
            const int result = fwenv::set_variables(rig.env, {&change, 1}).result;
            // A copy that is bad in both layouts, or blank flash, is the ordinary case of no
            // environment yet. The change then goes ahead on top of the default environment with
            // the usual warning, and succeeds.
            if (c.line.empty()) {
                EXPECT_EQ(result, 0) << what;
                EXPECT_EQ(rig.log.take(), bad_crc_warning) << what;
                continue;
            }
            EXPECT_EQ(result, -1) << what;
            EXPECT_EQ(errno, EINVAL) << what;
            EXPECT_EQ(rig.log.take(), c.line) << what;
            EXPECT_EQ(rig.sim.contents("/dev/mtd0", 0, 0x4000), before) << what;
            // The counters were not reset after the load, so this covers both the load and the
            // refused change: neither may erase or write anything. Comparing contents alone would
            // miss an erase followed by writing the same bytes back.
            EXPECT_EQ(rig.sim.calls(Op::erase) + rig.sim.calls(Op::write), 0U) << what;
            EXPECT_EQ(rig.sim.open_descriptors(), 0U) << what;
        }
    }
}

// Both images are valid and carry usable flags, so nothing but the mixed device types can cause
// the refusal. The two types use different flag schemes, and no single rule could say which copy
// is newer.
TEST(LoadTwoCopies, NorWithNandIsRefused)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nand(0x4000, 0x800, 0x200));
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_test::env_list({"a=1"}), 1));
    rig.sim.seed("/dev/mtd1", 0, make_image(0x800, env_test::env_list({"a=2"}), 0));
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(rig.log.take(), "Incompatible flash types!\n");
}

TEST(LoadTwoCopies, SecondReadFailureFailsTheLoad)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x800));
    // The first device can be read and the second cannot be opened. That must fail the whole load
    // instead of counting as a bad copy, since the copy that was not read might be the newer one.
    rig.sim.inject({flash_sim::Op::open, EACCES, 0, "/dev/mtd1"});
    EXPECT_FALSE(fwenv::load_environment(rig.env));
    EXPECT_EQ(rig.log.take(), "Can't open /dev/mtd1: Permission denied\n");
}

TEST(LoadTwoCopies, ConfigurationShrinkingToOneCopyDropsTheFlag)
{
    Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x800));
    rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x800));
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_test::env_list({"a=0"}), 0));
    rig.sim.seed("/dev/mtd1", 0, make_image(0x800, env_test::env_list({"a=1"}), 1));
    const auto before = fwenv::load_environment(rig.env);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->copy, 1);

    // Copy 1 was current, and its device is no longer configured. The next load has to start from
    // the new table alone: index 0, no scheme and no flag byte, so the variable area grows from
    // 0x7FB to 0x800 - 4 = 0x7FC bytes.
    rig.configure("/dev/mtd0 0 800 800\n");
    const auto loaded = fwenv::load_environment(rig.env);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->copy, 0);
    EXPECT_EQ(loaded->scheme, fwenv::FLAG_NONE);
    EXPECT_FALSE(loaded->has_flag());
    EXPECT_EQ(loaded->vars().size(), 0x7FCU) << "sized by device 0, without a flag byte";
}

// ---- Writing two copies --------------------------------------------------

constexpr std::uint32_t block = 0x100;
constexpr const char* dev0 = "/dev/mtd0";
constexpr const char* dev1 = "/dev/mtd1";

// Prepares a change on two devices and then lets each test replace the image, so that flag, scheme
// and current copy can be set freely. The usual order is devices(), use_image() and any faults,
// then run(). The two devices keep their images at different offsets, which exposes a write that
// takes the offset from the wrong row.
class TwoCopiesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each device gets contents of its own over its full length. A test can then compare whole
        // devices and notice a byte changed outside the image, or data that went to the wrong
        // device.
        old0 = pattern(4 * block, 0x10);
        old1 = pattern(4 * block, 0x60);
    }

    // Both devices of one type, each with its old contents and a one-block
    // image at offsets block and 2 * block, loaded for a change as fw_setenv
    // loads them; with protection, chips that protect from a boundary to
    // their top. The counters start after the load.
    void devices(std::uint8_t type, std::optional<flash_sim::TopDownProtection> protection = {})
    {
        flash_sim::Geometry g =
            type == MTD_NANDFLASH ? flash_sim::nand(4 * block, block, 0x10) : flash_sim::nor(4 * block, block);
        g.protection = protection;
        sim.add_device(dev0, g);
        sim.add_device(dev1, g);
        sim.seed(dev0, 0, old0);
        sim.seed(dev1, 0, old1);
        change = env_test::loaded(fwenv::load_for_change(env));
        // ASSERT_TRUE returns from the function it stands in, which is why this helper has to
        // return void.
        ASSERT_TRUE(change) << log.take();
        // The patterns are not valid copies, so the load warns of a bad CRC. That message is
        // dropped here so that run() returns only what the write says.
        log.take();
        sim.reset_counters();
    }

    // The image to write: bytes loaded from copy current under scheme.
    void use_image(Bytes bytes, fwenv::flag_scheme scheme, int current)
    {
        // Replaces the image alone; the device rows, the lock and the findings of the load stay as
        // they were. The number 2 is the count of copies, which gives the image its flag byte. The
        // tests pass patterns without sealing them, since the CRC is the business of whoever calls
        // the write.
        change->image = fwenv::EnvImage{std::move(bytes), current, 2, scheme};
    }
    fwenv::EnvImage& image() { return change->image; }

    // Writes the image and returns the result with the messages.
    std::pair<int, std::string> run()
    {
        const int result = fwenv::write_environment(env, *change);
        return {result, log.take()};
    }

    env_test::TempDir dir;
    FlashSim sim;
    env_test::MessageLog log;
    // Uses dir, sim and log, so it has to be declared after them: members are initialised in the
    // order of their declaration.
    fwenv::Environment env{sim, dir.write("fw_env.config", "/dev/mtd0 100 100 100\n/dev/mtd1 200 100 100\n"), log};
    // Declared after sim and env and therefore destroyed before them. A change still open at the
    // end of a test can then let its lock go while the simulator exists.
    std::optional<fwenv::EnvironmentChange> change;
    Bytes old0, old1;
};

TEST_F(TwoCopiesTest, BooleanSchemeWritesTheOtherCopyThenClearsTheOldFlag)
{
    devices(MTD_NORFLASH);
    use_image(pattern(block, 0xA0), fwenv::FLAG_BOOLEAN, 0);
    image().flag() = fwenv::flag_active_value;
    const auto [result, message] = run();
    EXPECT_EQ(result, 0) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(image().flag(), fwenv::flag_active_value);
    EXPECT_EQ(sim.contents(dev1, 2 * block, block), image().bytes);

    Bytes expected0 = old0;
    // The flag byte lies behind the four CRC bytes, at block + 4. Programming NOR can only turn
    // ones into zeros, so the mask gives the value the flash will hold, and clearing the flag
    // needs no erase.
    expected0[block + 4] &= fwenv::flag_obsolete_value;
    EXPECT_EQ(sim.contents(dev0, 0, 4 * block), expected0) << "only the old flag byte changes";
    EXPECT_EQ(sim.bytes_written(dev0), 1U);
    EXPECT_EQ(sim.calls(Op::erase), 1U) << "the old copy is never erased";
    EXPECT_EQ(sim.open_flags(), (std::vector<int>{O_RDWR | O_CLOEXEC, O_RDWR | O_CLOEXEC}))
        << "both copies, close-on-exec, no other open flags";
}

TEST_F(TwoCopiesTest, FailedWriteOfTheNewCopyLeavesTheOldCopyCurrent)
{
    devices(MTD_NORFLASH);
    use_image(pattern(block, 0xA0), fwenv::FLAG_BOOLEAN, 0);
    // Hits the first device to be written, the target. The old copy must be untouched at that
    // point: if its flag were cleared first, a failure here would leave no copy marked as active.
    sim.inject({Op::write, EIO, 0, dev1});
    const auto [result, message] = run();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "Write error on /dev/mtd1: " + error_text(EIO) + "\n");
    EXPECT_EQ(sim.contents(dev0, 0, 4 * block), old0) << "the old flag byte is cleared only after the new copy";
    EXPECT_EQ(sim.bytes_written(dev0), 0U);
}

TEST_F(TwoCopiesTest, IncrementalSchemeWrapsTheFlagAndLeavesTheOldCopyAlone)
{
    devices(MTD_NANDFLASH);
    use_image(pattern(block, 0xA0), fwenv::FLAG_INCREMENTAL, 1);
    // Adding one to 255 wraps to 0 in a byte. A load takes 0 as newer than 255, so the old copy
    // needs no change to lose its place, and the test checks that not a byte is written to it.
    image().flag() = 255; // current 1: the target is device 0
    const auto [result, message] = run();
    EXPECT_EQ(result, 0) << message;
    EXPECT_EQ(image().flag(), 0);
    EXPECT_EQ(sim.contents(dev0, block, block), image().bytes);
    EXPECT_EQ(sim.contents(dev1, 0, 4 * block), old1);
    EXPECT_EQ(sim.bytes_written(dev1), 0U);
}

TEST_F(TwoCopiesTest, NewCopyNotOnFlashLeavesTheOldOneCurrent)
{
    // The target's blocks are protected and stay so: the chip reports the
    // erase and the write done and changes nothing.
    devices(MTD_NORFLASH, flash_sim::TopDownProtection{block});
    // Locks the whole chip through a descriptor of its own. The protection belongs to the chip and
    // outlasts the close, and with the unlock made to fail the write cannot lift it.
    const int fd = sim.open(dev1, O_RDWR);
    const erase_info_user chip{0, 4 * block};
    ASSERT_EQ(sim.lock(fd, &chip), 0);
    sim.close(fd);
    sim.inject({Op::unlock, EPERM, 0, dev1});
    use_image(pattern(block, 0xA0), fwenv::FLAG_BOOLEAN, 0);

    const auto [result, message] = run();
    EXPECT_EQ(result, -1);
    char verify_error[80];
    // The message names the first byte that differs. Here that is the first byte of the image, at
    // 2 * block = 0x200, where the flash still shows the old contents.
    std::snprintf(verify_error, sizeof verify_error,
                  "Verify error on /dev/mtd1 at 0x%x: flash holds 0x%02x, wrote 0x%02x\n", 2 * block,
                  static_cast<unsigned>(old1[2 * block]), static_cast<unsigned>(image().bytes[0]));
    EXPECT_EQ(message, verify_error);
    EXPECT_EQ(sim.contents(dev0, 0, 4 * block), old0) << "the old copy keeps its flag";
    EXPECT_EQ(sim.contents(dev1, 0, 4 * block), old1);
}

TEST_F(TwoCopiesTest, RefusedWritesLeaveBothCopiesUntouched)
{
    const struct {
        const char* name;
        // Runs after the change is loaded and its image set, just before the write. A failing open
        // injected earlier would stop the load instead, and a scheme set earlier would be replaced
        // by use_image().
        std::function<void(FlashSim&, fwenv::EnvironmentChange&)> setup;
        std::string message;
    } cases[] = {
        {"target cannot be opened",
         [](FlashSim& s, fwenv::EnvironmentChange&) {
             s.inject({Op::open, EACCES, 0, dev1});
         },
         "Can't open /dev/mtd1: " + error_text(EACCES) + "\n"},
        {"copies differ in size",
         [](FlashSim&, fwenv::EnvironmentChange& c) { c.table.devices[1].image_size = block / 2; },
         "Environment copies differ in size (/dev/mtd0: 256 bytes, /dev/mtd1: 128 bytes), not written\n"},
        {"unknown flag scheme",
         [](FlashSim&, fwenv::EnvironmentChange& c) { c.image.scheme = static_cast<fwenv::flag_scheme>(7); },
         "Unimplemented flash scheme 7 \n"},
    };
    for (const auto& c : cases) {
        // Assigns a fresh simulator into the same object, because env keeps referring to it. The
        // change of the previous case has nothing open any more, as the check at the end of the
        // loop shows.
        sim = FlashSim();
        devices(MTD_NORFLASH);
        use_image(pattern(block, 0xA0), fwenv::FLAG_BOOLEAN, 0);
        // A value that is neither the active nor the obsolete flag. If the write updated the flag
        // before it had ruled out every reason to refuse, the caller's image would no longer hold
        // 0x42.
        image().flag() = 0x42;
        c.setup(sim, *change);
        const auto [result, message] = run();
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(image().flag(), 0x42) << c.name << ": flag byte unchanged";
        EXPECT_EQ(sim.bytes_written(dev0) + sim.bytes_written(dev1), 0U) << c.name;
        EXPECT_EQ(sim.calls(Op::erase), 0U) << c.name;
        EXPECT_EQ(sim.open_descriptors(), 0U) << c.name << ": current copy closed";
    }
}

// A failing close may mean that the data did not reach the device, so it is reported even though
// the read-back matched. The result -1 therefore does not imply that the target still holds its
// old contents.
TEST_F(TwoCopiesTest, FailingCloseOfTheTargetFailsAGoodWrite)
{
    devices(MTD_NANDFLASH);
    use_image(pattern(block, 0xA0), fwenv::FLAG_INCREMENTAL, 0);
    // The first close of the target's is that of the descriptor written.
    sim.inject({Op::close, EIO, 1, dev1});
    const auto [result, message] = run();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "I/O error on /dev/mtd1: " + error_text(EIO) + "\n");
    EXPECT_EQ(sim.contents(dev1, 2 * block, block), image().bytes);
    EXPECT_EQ(sim.open_descriptors(), 0U);
}

// When the new copy is on flash but the old copy's flag cannot be cleared,
// the change reports what the next load takes: the new environment (with a
// warning) where the flags as the flash holds them make the new copy
// current, else a failure with the old one current. Both orders of the
// copies, each way the flag can fail to clear.
TEST(WriteTwoCopies, AnOldFlagThatCannotBeClearedReportsWhatTheNextLoadTakes)
{
    // Three ways to fail, each noticed at a different step. A failing write reports its own error.
    // An ignored one is reported as done by a protected chip, and only reading back reveals it.
    // With seeks failing, the flag can neither be written nor read, so what the flash holds stays
    // unknown.
    enum class Failure { write_fails, write_ignored, unreadable };
    const struct {
        const char* name;
        int old_copy; // the current copy, whose flag is to be cleared
        bool valid;   // false: no copy was valid, the default environment was loaded
        Failure failure;
        int result;
        std::uint8_t old_flag = 1; // as the old copy holds it before the change
    } cases[] = {
        {"new copy 1, flag write fails", 0, true, Failure::write_fails, -1},
        {"new copy 1, flag write ignored", 0, true, Failure::write_ignored, -1},
        {"new copy 1, old flag unreadable", 0, true, Failure::unreadable, -1},
        {"new copy 0, flag write fails", 1, true, Failure::write_fails, 0},
        {"new copy 0, flag write ignored", 1, true, Failure::write_ignored, 0},
        {"new copy 0, old flag unreadable", 1, true, Failure::unreadable, -1},
        {"new copy 1 the only valid one", 0, false, Failure::write_fails, 0},
        // Both flags set, the old one erased: the old copy stays current.
        {"new copy 0, old flag erased and not cleared", 1, true, Failure::write_fails, -1, 0xFF},
    };
    for (const auto& c : cases) {
        const std::string old_device = c.old_copy == 0 ? dev0 : dev1;
        Rig rig("/dev/mtd0 0 100 100\n/dev/mtd1 0 100 100\n");
        flash_sim::Geometry geometry = flash_sim::nor(4 * block, block);
        for (const int copy : {0, 1}) {
            const std::string path = copy == 0 ? dev0 : dev1;
            const bool old = copy == c.old_copy;
            flash_sim::Geometry g = geometry;
            // Only the device of the old copy can be protected, and only in this case. The new
            // copy must reach flash undisturbed, since the test is about what follows after that.
            if (old && c.failure == Failure::write_ignored)
                g.protection = flash_sim::TopDownProtection{block};
            rig.sim.add_device(path, g);
            rig.sim.seed(
                path, 0,
                make_image(block, env_test::env_list({old ? "a=old" : "a=older"}), old ? c.old_flag : 0, !c.valid));
        }
        fwenv::Loaded<fwenv::EnvironmentChange> change = fwenv::load_for_change(rig.env);
        ASSERT_TRUE(change) << c.name << ": " << rig.log.take();
        rig.log.take();
        const std::string entry = env_test::env_list({"a=new"});
        std::copy(entry.begin(), entry.end(), change->image.vars().begin());
        // Sealing comes after the variables are changed, because the CRC covers them. The flag
        // byte is outside the CRC, so the write can still set it without making the image invalid.
        change->image.seal();

        std::string message;
        switch (c.failure) {
        case Failure::write_fails:
            rig.sim.inject({Op::write, EIO, 0, old_device});
            message = "Could not set obsolete flag: " + error_text(EIO) + "\n";
            break;
        // The braces give fd and chip a scope of their own; without them the jump to the next case
        // label would cross their initialisation, which C++ does not allow.
        case Failure::write_ignored: {
            const int fd = rig.sim.open(old_device.c_str(), O_RDWR);
            const erase_info_user chip{0, 4 * block};
            ASSERT_EQ(rig.sim.lock(fd, &chip), 0);
            rig.sim.close(fd);
            rig.sim.inject({Op::unlock, EPERM, 0, old_device});
            message = "Verify error on " + old_device + " at 0x4: flash holds 0x01, wrote 0x00\n";
            break;
        }
        case Failure::unreadable:
            rig.sim.inject({Op::seek, EINVAL, 0, old_device});
            message = "Cannot seek to set the flag on " + old_device + " \nSeek error on " + old_device + ": " +
                      error_text(EINVAL) + "\n";
            break;
        }
        if (c.result == 0)
            message += "Warning: the old copy's flag on " + old_device +
                       " at 0x4 could not be cleared; the new environment is in use\n";
        EXPECT_EQ(fwenv::write_environment(rig.env, *change), c.result) << c.name;
        EXPECT_EQ(rig.log.take(), message) << c.name;
        EXPECT_EQ(rig.sim.open_descriptors(), 0U) << c.name;

        // The faults would hit this load as well, and the question is what an undisturbed load
        // takes. It also needs the lock, which write_environment has let go by now.
        rig.sim.clear_faults();
        const auto loaded = fwenv::load_environment(rig.env);
        ASSERT_TRUE(loaded) << c.name;
        // Six characters include the zero byte that ends the entry. Without it, "a=older" from the
        // other copy would pass for "a=old" and a load of the wrong copy would go unnoticed.
        const std::string taken = text(loaded->vars()).substr(0, 6);
        EXPECT_EQ(taken, std::string(c.result == 0 ? "a=new" : "a=old") + '\0') << c.name;
    }
}

// The old copy's flag is cleared between an unlock and a lock of its range:
// at the top of the board's SPI NOR the lock holds afterwards.
TEST(WriteTwoCopies, TheOldCopysRangeIsLockedAgainAfterItsFlagIsCleared)
{
    // Both copies lie on one chip. Copy 0 at the top is current, so the new copy goes to 0x100000,
    // and the range at 0x1f0000 is touched only to clear the flag. Its byte is at 0x1f0004, behind
    // the CRC.
    Rig rig("/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n/dev/mtd0 0x100000 0x2000 0x1000 0x10\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::sst25vf016b());
    rig.sim.seed("/dev/mtd0", 0x1f0000, make_image(0x2000, env_test::env_list({"a=1"}), 1));
    const fwenv::VariableChange change{"a", "2"};
    ASSERT_EQ(fwenv::set_variables(rig.env, {&change, 1}).result, 0) << rig.log.take();
    EXPECT_EQ(rig.sim.contents("/dev/mtd0", 0x1f0004, 1), Bytes{fwenv::flag_obsolete_value});
    const int fd = rig.sim.open("/dev/mtd0", O_RDONLY);
    // The whole reserved range is asked about and not just the image: 0x10 sectors of 0x1000 bytes
    // make 0x10000, while the image takes only 0x2000 of them.
    const erase_info_user old_range{0x1f0000, 0x10000};
    EXPECT_EQ(rig.sim.is_locked(fd, &old_range), 1);
    rig.sim.close(fd);
}

// ---- The board's SPI NOR ---------------------------------------------

// Layouts on a chip that protects one area from a 64 KiB step to its top:
// a lock reaching the top, or reaching the area, spreads the area down to
// it; an unlock can only shrink it from its bottom; protected blocks ignore
// erases and writes. The protection survives a reboot.
struct ProtectedLayout {
    const char* name;
    const char* config;
    std::optional<std::uint32_t> protected_before; // protection another store left, from this address
};

class TopDownProtection : public testing::TestWithParam<ProtectedLayout> {
protected:
    static constexpr std::uint32_t chip = 0x200000;
    static constexpr std::uint32_t sector = 0x1000;

    // Runs one request on a descriptor opened just for it, so that the test's own look at the chip
    // leaves nothing open between the operations under test.
    int with_chip(const std::function<int(int)>& call)
    {
        const int fd = rig.sim.open("/dev/mtd0", O_RDWR);
        const int result = call(fd);
        rig.sim.close(fd);
        return result;
    }

    // The lowest protected address, the chip size when nothing is.
    std::uint32_t protected_from()
    {
        // Walks down from the top one sector at a time while the sector below is locked. With
        // protection from 0x1f0000 it takes 16 steps of 0x1000 and stops there. This finds the
        // whole area because it always reaches the top of the chip. The test of from > 0 comes
        // first, so a fully protected chip ends the walk before a start below zero is asked about.
        return static_cast<std::uint32_t>(with_chip([this](int fd) {
            std::uint32_t from = chip;
            for (erase_info_user below{from - sector, sector}; from > 0 && rig.sim.is_locked(fd, &below) == 1;
                 below.start -= sector)
                from -= sector;
            return static_cast<int>(from);
        }));
    }

    Rig rig{GetParam().config};
};

TEST_P(TopDownProtection, EveryChangeTakesEffectBootAfterBoot)
{
    rig.sim.add_device("/dev/mtd0", flash_sim::sst25vf016b());
    if (const auto from = GetParam().protected_before) {
        const erase_info_user area{*from, chip - *from};
        ASSERT_EQ(with_chip([&](int fd) { return rig.sim.lock(fd, &area); }), 0);
    }
    for (int round = 1; round <= 8; ++round) {
        // Four changes run before the restart and four after it. Protection left by the earlier
        // rounds is then still in force when a write finds the chip in its state after booting.
        if (round == 5)
            rig.sim.reboot();
        auto change = fwenv::load_for_change(rig.env);
        ASSERT_TRUE(change) << "round " << round << ": " << rig.log.take();
        fwenv::EnvImage* const image = &change->image;
        const std::string entry = "round=" + std::to_string(round);
        // The area is cleared first because the entry is copied without a zero byte. The zeros
        // behind it end both the entry and the list, and nothing remains of a longer list loaded
        // before.
        std::fill(image->vars().begin(), image->vars().end(), 0);
        std::copy(entry.begin(), entry.end(), image->vars().begin());
        image->seal();
        // In the first round no copy is valid and the load warns. Dropping that here lets the
        // check after the next load demand an empty log, which then covers the write as well.
        rig.log.take();
        ASSERT_EQ(fwenv::write_environment(rig.env, *change), 0) << "round " << round << ": " << rig.log.take();

        const auto loaded = fwenv::load_environment(rig.env);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(rig.log.take(), "") << "round " << round;
        // One character more than the entry is compared, so that the zero byte ending it is
        // checked too.
        EXPECT_EQ(text(loaded->vars()).substr(0, entry.size() + 1), entry + '\0') << "round " << round;
        const fwenv::DeviceTable table = rig.table();
        if (table.copies() == 2) {
            EXPECT_NE(loaded->copy, image->copy) << "round " << round << ": the other copy is current";
        }

        // Whatever is protected lies inside one copy's reserved range.
        const std::uint32_t from = protected_from();
        // Either nothing is protected, or the area from its start to the top of the chip fits into
        // one row's range. As the area always runs to the top, only a row that ends there can
        // qualify: 0x1f0000 + 0x10 * 0x1000 = 0x200000 does. Protection reaching into a
        // neighbouring copy would make the next change to that copy have no effect.
        bool confined = from == chip;
        for (const fwenv::env_device& row : table.devices)
            confined = confined || (from >= row.offset && chip <= row.offset + row.sector_count * row.sector_size);
        EXPECT_TRUE(confined) << "round " << round << ": protected from 0x" << std::hex << from;
    }
}

// The layouts differ in whether a lock can be confined at all. For copies below the top, a lock
// would spread over foreign blocks, so nothing may stay protected. The same holds for two copies
// sharing the top 64 KiB step, since the area cannot begin at 0x1f8000. The last two start with
// protection already set, from 0x1e0000 over both copies and from 0x180000 far below the only one,
// and every round must still take effect.
INSTANTIATE_TEST_SUITE_P(
    Write, TopDownProtection,
    testing::Values(ProtectedLayout{"two copies at the top",
                                    "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10\n"
                                    "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n",
                                    {}},
                    ProtectedLayout{"two copies at the top, copy 0 above",
                                    "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n"
                                    "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10\n",
                                    {}},
                    ProtectedLayout{"two copies of 128 KiB ranges at the top",
                                    "/dev/mtd0 0x1c0000 0x2000 0x1000 0x20\n"
                                    "/dev/mtd0 0x1e0000 0x2000 0x1000 0x20\n",
                                    {}},
                    ProtectedLayout{"lower copy's range not a power of two of steps",
                                    "/dev/mtd0 0x1d0000 0x2000 0x1000 0x20\n"
                                    "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n",
                                    {}},
                    ProtectedLayout{"two copies below the top",
                                    "/dev/mtd0 0x100000 0x2000 0x1000 0x10\n"
                                    "/dev/mtd0 0x110000 0x2000 0x1000 0x10\n",
                                    {}},
                    ProtectedLayout{"two copies in the top step",
                                    "/dev/mtd0 0x1f0000 0x2000 0x1000 0x8\n"
                                    "/dev/mtd0 0x1f8000 0x2000 0x1000 0x8\n",
                                    {}},
                    ProtectedLayout{"one copy at the top", "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n", {}},
                    ProtectedLayout{"one copy below the top", "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10\n", {}},
                    ProtectedLayout{"two copies at the top, both protected before",
                                    "/dev/mtd0 0x1e0000 0x2000 0x1000 0x10\n"
                                    "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n",
                                    0x1e0000},
                    ProtectedLayout{"one copy inside a protected area", "/dev/mtd0 0x1f0000 0x2000 0x1000 0x10\n",
                                    0x180000}),
    env_test::CaseName());

} // namespace
