/*
 * Checks the copy report against simulated flash by comparing its whole standard output, its
 * result and the log. The parameterized test seeds one or two devices from a case, runs the report
 * and builds the expected text from the same case with the helpers below. Two further tests cover
 * a device that cannot be opened and an image whose layout differs from the configured one. The
 * expected strings repeat the report's wording exactly, so a change of wording there has to be
 * made here too.
 */
#include "firmware_env/copy_status.h"

#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string boolean_scheme = "flag scheme: boolean (NOR; the current copy has 1, the obsolete one 0)\n";
const std::string incremental_scheme =
    "flag scheme: incremental (NAND; the newer copy has the larger value, 0 after 255)\n";
const std::string no_valid_copy = "current: none (no copy has a good CRC); the default environment is used\n";

// The flag is written to the image and expected in the report only when the case has a second
// copy; with one copy it is ignored.
struct Copy {
    bool valid;
    std::uint8_t flag = 0; // with two copies
};

// The member out holds just the end of the report, from the "current" line on; the test itself
// puts the copy lines and the scheme line before it. An absent second means a configuration of one
// copy.
struct StatusCase {
    const char* name;
    bool nand;
    Copy first;
    std::optional<Copy> second;
    std::string out;
    int result = 0;
};
// Shown by its description in test names and failure reports.
void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

// The report's lines of the copies, then the rest.
std::string copy_lines(bool nand, Copy first, std::optional<Copy> second)
{
    // The flag is promoted to int by std::to_string, so 0xFF is expected as "255" and not as a
    // character. The offsets 0 and 0x800 must match the configuration the test writes.
    const auto line = [&](int index, Copy copy) {
        return "copy " + std::to_string(index) + ": " + (nand ? "NAND" : "NOR") + " flash /dev/mtd" +
               std::to_string(index) + " offset 0x" + (index == 0 ? "0" : "800") + ": CRC " +
               (copy.valid ? "good" : "bad") + (second ? ", flag " + std::to_string(copy.flag) : "") + "\n";
    };
    return line(0, first) + (second ? line(1, *second) : "");
}

std::string next_change(int copy)
{
    return "next change written to: copy " + std::to_string(copy) + " (/dev/mtd" + std::to_string(copy) + " offset 0x" +
           (copy == 0 ? "0" : "800") + ")\n";
}

std::string current(int copy)
{
    return "current: copy " + std::to_string(copy) + "\n";
}

class CopyStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CopyStatus, NamesTheCurrentCopyAndTheNextOneWritten)
{
    const StatusCase& test = GetParam();
    const bool two = test.second.has_value();
    // Numbers in the configuration are hexadecimal: 800 here is the 0x800 used for seeding and in
    // the expected lines. Copy 1 lies at 0x800 of its own device, so that a mix-up of the two
    // offsets shows in the report.
    env_test::Rig rig(two ? "/dev/mtd0 0 800 800\n/dev/mtd1 800 800 800\n" : "/dev/mtd0 0 800 800\n");
    const auto seed = [&](int index, Copy copy) {
        const std::string path = "/dev/mtd" + std::to_string(index);
        rig.sim.add_device(path, test.nand ? flash_sim::nand(0x2000, 0x800, 0x200) : flash_sim::nor(0x2000, 0x800));
        // A one-copy image must be made without a flag byte, since the flag belongs to the
        // two-copy layout only. The last argument asks for a bad CRC.
        rig.sim.seed(path, index == 0 ? 0 : 0x800,
                     env_test::make_image(0x800, env_test::env_list({"a=1"}),
                                          two ? std::optional<std::uint8_t>(copy.flag) : std::nullopt, !copy.valid));
    };
    seed(0, test.first);
    if (two)
        seed(1, *test.second);
    // Reset after seeding, so that the last check counts only what the report itself does to the
    // flash.
    rig.sim.reset_counters();

    CaptureStdout();
    // The result is kept and the capture ended before any expectation runs, because googletest
    // prints its own failure messages to standard output.
    const int result = fwenv::print_copy_status(rig.env).result;
    const std::string out = GetCapturedStdout();
    // The scheme line depends on the device type and the number of copies, not on validity: it is
    // expected even when both CRCs are bad.
    const std::string scheme = !two ? "" : test.nand ? incremental_scheme : boolean_scheme;
    EXPECT_EQ(out, copy_lines(test.nand, test.first, test.second) + scheme + test.out);
    EXPECT_EQ(result, test.result);
    EXPECT_EQ(rig.log.take(), "") << "the report says what the warning would";
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::write) + rig.sim.calls(flash_sim::Op::erase), 0U);
}

// A valid CRC comes before the flag: copy 1 with flag 0 is current when copy 0 has flag 1 but a
// bad CRC. Between valid copies the scheme decides: incremental flags 3 and 4 pick copy 1, while 0
// and 255 pick copy 0, as 0 follows 255. With two copies the next change goes to the one that is
// not current, or to copy 1 when neither is valid; a single copy is its own target.
INSTANTIATE_TEST_SUITE_P(
    Copies, CopyStatus,
    testing::Values(
        StatusCase{"one good copy", false, {true}, std::nullopt, current(0) + next_change(0)},
        StatusCase{"one bad copy", false, {false}, std::nullopt, no_valid_copy + next_change(0), -1},
        StatusCase{"boolean: copy 0 active", false, {true, 1}, Copy{true, 0}, current(0) + next_change(1)},
        StatusCase{"boolean: copy 1 active", false, {true, 0}, Copy{true, 1}, current(1) + next_change(0)},
        StatusCase{"boolean: equal flags take copy 0", false, {true, 1}, Copy{true, 1}, current(0) + next_change(1)},
        StatusCase{
            "boolean: erased flag of copy 0 wins", false, {true, 0xFF}, Copy{true, 0}, current(0) + next_change(1)},
        StatusCase{
            "boolean: erased flag of copy 1 wins", false, {true, 0}, Copy{true, 0xFF}, current(1) + next_change(0)},
        StatusCase{"boolean: only copy 1 valid, whatever its flag",
                   false,
                   {false, 1},
                   Copy{true, 0},
                   current(1) + next_change(0)},
        StatusCase{"boolean: no copy valid", false, {false, 1}, Copy{false, 0}, no_valid_copy + next_change(1), -1},
        StatusCase{"incremental: the larger flag", true, {true, 3}, Copy{true, 4}, current(1) + next_change(0)},
        StatusCase{"incremental: 0 follows 255", true, {true, 0}, Copy{true, 255}, current(0) + next_change(1)},
        StatusCase{"incremental: 255 then 0", true, {true, 255}, Copy{true, 0}, current(1) + next_change(0)},
        StatusCase{"incremental: only copy 0 valid", true, {true, 0}, Copy{false, 9}, current(0) + next_change(1)}),
    env_test::CaseName());

TEST(CopyStatus, AFailedReadPrintsNothing)
{
    // No device is added to the simulator, so opening the configured path fails. The message is
    // expected in the log, and standard output stays empty.
    env_test::Rig rig("/dev/mtd0 0 800 800\n");
    CaptureStdout();
    EXPECT_EQ(fwenv::print_copy_status(rig.env).result, -1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(rig.log.take(), "Cannot access MTD device /dev/mtd0: No such file or directory\n");
}

// One copy configured over the image of two copies: the CRC is bad for the
// layout configured, and the report says what to mend.
TEST(CopyStatus, NamesACopyOfTheOtherLayout)
{
    env_test::Rig rig("/dev/mtd0 0 800 800\n");
    rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x2000, 0x800));
    // The flag argument gives the image the two-copy layout, although the configuration has a
    // single line.
    rig.sim.seed("/dev/mtd0", 0, env_test::make_image(0x800, env_test::env_list({"a=1"}), std::uint8_t{1}));
    CaptureStdout();
    EXPECT_EQ(fwenv::print_copy_status(rig.env).result, -1);
    // With one copy configured, neither a flag nor a scheme line is expected, even though the
    // image holds a flag byte. The mismatch line stands between the copy's line and the "current"
    // line.
    EXPECT_EQ(GetCapturedStdout(), "copy 0: NOR flash /dev/mtd0 offset 0x0: CRC bad\n"
                                   "layout: /dev/mtd0 at 0x0 holds an environment of the two-copy layout (flag byte "
                                   "at offset 4), but the configuration names one copy: add the second copy's device "
                                   "line\n" +
                                       no_valid_copy + next_change(0));
    EXPECT_EQ(rig.log.take(), "");
}

} // namespace
