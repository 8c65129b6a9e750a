/*
 * Exercises the configuration parser, the file reader and the device check against tables of file
 * texts and real files. config_cases() is the shared table: ConfigTable feeds its texts straight
 * to the parser and compares rows or message, while refused_cases() keeps the entries without rows
 * and RefusedConfig runs them through a whole variable change, proving that flash is not touched.
 * CheckDevices and the overlap test go one step further, to read_device_table on simulated
 * devices, and DeviceCheck does the same on real files through the real ports. Tests that look at
 * errno set it to 0 beforehand, so that a value left by an earlier call cannot pass for the
 * reader's own. Messages are compared whole, with "cfg" or "CONFIG" in the tables standing for the
 * configuration file's name.
 */
#include "firmware_env/config.h"

#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/unique_file.h"
#include "firmware_env/variables.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One device line as a test expects it, reduced to the fields the parser fills from the text. It
// is kept apart from env_device so that a table entry can be written as a short brace list and
// compared and printed without help from the code under test.
struct Row {
    std::string path;
    std::uint64_t offset;
    std::uint32_t image_size, sector_size, sector_count;
    std::optional<std::uint32_t> from_end{}; // an offset that counts back from the device's end
    // The default comparison takes in from_end as well, so a row that counts from the start never
    // equals one that counts from the end, even though both carry offset 0.
    bool operator==(const Row&) const = default;
};

// Lets the test framework print rows when a comparison fails. Numbers come out in hexadecimal,
// like the configuration text, so 0x4000 is shown as 4000; std::hex stays set on the stream and
// therefore covers the later fields too, including the offset from the end.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    out << row.path << ' ' << std::hex << row.offset << ' ' << row.image_size << ' ' << row.sector_size << ' '
        << row.sector_count;
    // Printed only when present, because an offset from the end leaves the plain offset at 0 and
    // the two kinds of row would otherwise look alike in a report.
    if (row.from_end)
        out << " from end " << *row.from_end;
    return out;
}

// One file text and its expected outcome, used by both ConfigTable and RefusedConfig. A refusing
// entry must leave rows empty and begin its message with "cfg", since RefusedConfig cuts off
// exactly those three characters to put the real path there.
struct ConfigCase {
    const char* name;
    std::string content;
    std::vector<Row> rows; // empty: the read fails with EINVAL
    std::string message{}; // what the reader prints on failure, "cfg" naming the file
};
// Shown by its description in test names and failure reports.
void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

// A line of exactly length characters (newline not counted): the device
// fields, padded with blanks.
std::string padded(const std::string& fields, std::size_t length)
{
    // The length must not be below the size of the fields: the subtraction is unsigned and would
    // wrap to a huge count. "/dev/a 0 100 100" has 16 characters, so a length of 126 adds 110
    // blanks.
    return fields + std::string(length - fields.size(), ' ');
}

const std::string path15 = "/dev/mtdblock15"; // 15 characters
const std::string path16 = "/dev/mtdblock150";
// Paths of PATH_MAX - 1 characters, the longest there is, and PATH_MAX.
const std::string longest_path = "/dev/disk/by-partlabel/" + std::string(PATH_MAX - 1 - 23, 'u');
// Built on longest_path, which has to stay above it: objects at namespace scope in one source file
// are initialised in the order of their definitions.
const std::string too_long_path = longest_path + "v";

// The table of file texts, accepted ones and refused ones mixed. A new entry with no rows
// automatically becomes a RefusedConfig test as well, so its device names belong in case_devices
// too. Texts holding NUL bytes are built with an explicit length, because a plain literal would
// end at the first NUL.
std::vector<ConfigCase> config_cases()
{
    // The common end of the range messages; the offending value is written before it. The bound
    // itself is refused: offset 7FFFF000 with one block of 1000 ends at 0x80000000 and fails,
    // while 7FFFE800 lies in the block from 0x7FFFE000, whose end 0x7FFFF000 still passes.
    const std::string limit = " is at or above 2^31, beyond every flash position\n";
    // Reserved ranges start at the erase block that holds the offset. Offset 1800 with two blocks
    // of 1000 reserves 0x1000 to 0x3000, which only touches a first copy's 0x0 to 0x1000 and is
    // accepted. Offset 800 with one block reserves 0x0 to 0x1000, so an image of 1000, ending at
    // 0x1800, does not fit. The count FFFFFFFF times 1000 gives 0xffffffff000, so the range end
    // has to be worked out in more than 32 bits.
    return {
        {"comment and one four-field line",
         "# device offset size sector\n/dev/mtd1 0 4000 4000\n",
         {{"/dev/mtd1", 0, 0x4000, 0x4000, 1}}},
        {"two five-field lines",
         "/dev/mtd1 0x0 0x4000 0x1000 4\n/dev/mtd2 20 4000 1000 5\n",
         {{"/dev/mtd1", 0, 0x4000, 0x1000, 4}, {"/dev/mtd2", 0x20, 0x4000, 0x1000, 5}}},
        {"third line never read",
         "/dev/a 0 100 100\n/dev/b 0 100 100\n" + path16 + " 0 3 0 -1 100000000\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x100, 0x100, 1}}},
        {"blank lines are skipped",
         "\n   \n/dev/a 0 100 100\r\n\r\n\t\n/dev/b 0 200 100 2\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x200, 0x100, 2}}},
        {"only the first column makes a comment",
         "#/dev/x 0 100 100 1\n  #/dev/y 0 100 100\n",
         {{"#/dev/y", 0, 0x100, 0x100, 1}}},
        {"hexadecimal with and without prefix",
         "/dev/a 10 0x10 0X10 000000000010\n",
         {{"/dev/a", 0x10, 0x10, 0x10, 0x10}}},
        {"a comment after the fourth field, text after the fifth",
         "/dev/a\t0 100 100 1 trailing words\n/dev/b 0 100 100 # note\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x100, 0x100, 1}}},
        {"a line of 126 characters and its newline is one piece",
         padded("/dev/a 0 100 100", 126) + "\n/dev/b 0 100 100\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x100, 0x100, 1}}},
        {"a device line is read whole", padded("/dev/a 0 100 100", 127) + "10\n", {{"/dev/a", 0, 0x100, 0x100, 0x10}}},
        {"the rest of a long comment is the comment",
         padded("# comment", 127) + "more words\n/dev/a 0 100 100\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}}},
        {"a long comment's rest is parsed",
         padded("# comment", 127) + "/dev/b 0 200 200\n",
         {{"/dev/b", 0, 0x200, 0x200, 1}}},
        {"path of 15 characters", path15 + " 0 100 100\n", {{path15, 0, 0x100, 0x100, 1}}},
        {"path of 16 characters", path16 + " 0 100 100\n", {{path16, 0, 0x100, 0x100, 1}}},
        {"path of PATH_MAX - 1 characters",
         longest_path + " 0 100 100 1\n/dev/b 0 100 100\n",
         {{longest_path, 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x100, 0x100, 1}}},
        {"image and reserved range just below 2^31",
         "/dev/a 7FFFE800 800 1000 1\n/dev/b 0 7FFFFFFF 1 7FFFFFFF\n",
         {{"/dev/a", 0x7FFFE800, 0x800, 0x1000, 1}, {"/dev/b", 0, 0x7FFFFFFF, 1, 0x7FFFFFFF}}},
        {"image of one copy is just its header", "/dev/a 0 4 100\n", {{"/dev/a", 0, 4, 0x100, 1}}},
        {"two copies side by side on one device",
         "/dev/a 0 1000 1000\n/dev/a 1800 1000 1000 2\n",
         {{"/dev/a", 0, 0x1000, 0x1000, 1}, {"/dev/a", 0x1800, 0x1000, 0x1000, 2}}},

        {"a byte-order mark before the first line", "\xEF\xBB\xBF/dev/a 0 100 100\n", {{"/dev/a", 0, 0x100, 0x100, 1}}},
        {"a byte-order mark before a comment",
         "\xEF\xBB\xBF# copies\n/dev/a 0 100 100\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}}},
        {"a byte-order mark later is part of the path",
         "/dev/a 0 100 100\n\xEF\xBB\xBF/dev/b 0 100 100\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"\xEF\xBB\xBF/dev/b", 0, 0x100, 0x100, 1}}},

        {"empty file", "", {}, "cfg: no device line\n"},
        {"a NUL byte in a device line",
         std::string("/dev/a 0 100 100\n/dev/b\0 0 100 100\n", 34),
         {},
         "cfg:2: line holds a NUL byte\n"},
        {"a NUL byte in a comment", std::string("# \0\n/dev/a 0 100 100\n", 22), {}, "cfg:1: line holds a NUL byte\n"},
        {"text of UTF-16", std::string("/\0d\0e\0v\0", 8), {}, "cfg:1: line holds a NUL byte\n"},
        {"a NUL byte after the second device line is not read",
         std::string("/dev/a 0 100 100\n/dev/b 0 100 100\n\0", 35),
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x100, 0x100, 1}}},
        {"unprintable bytes are shown",
         "\xEF\xBB\xBF\xEF\xBB\xBF/dev/a\x01 0 1\x7F 100\n",
         {},
         "cfg:1: device \\xEF\\xBB\\xBF/dev/a\\x01: image size 1\\x7F is not a hexadecimal number\n"},
        {"comments only", "# nothing\n\n", {}, "cfg: no device line\n"},
        {"three fields",
         "/dev/a 0 100 100\nenv1.img 0 2000\n",
         {},
         "cfg:2: device env1.img: erase-block size missing\n"},
        {"a path alone", "/dev/a\n", {}, "cfg:1: device /dev/a: offset missing\n"},
        {"a mistyped prefix",
         "env0.img 0 2000 2000\nenv1.img 0 2000 x2000\n",
         {},
         "cfg:2: device env1.img: erase-block size x2000 is not a hexadecimal number\n"},
        {"letters O for zeros",
         "/dev/a 0 2OOO 1000\n",
         {},
         "cfg:1: device /dev/a: image size 2OOO is not a hexadecimal number\n"},
        {"trailing letter",
         "/dev/a 0x10g 100 100\n",
         {},
         "cfg:1: device /dev/a: offset 0x10g is not a hexadecimal number\n"},
        {"prefix without digits",
         "/dev/a 0x 100 100\n",
         {},
         "cfg:1: device /dev/a: offset 0x is not a hexadecimal number\n"},
        {"fifth field with a trailing letter",
         "/dev/a 0 100 100 7x\n",
         {},
         "cfg:1: device /dev/a: erase-block count 7x is not a hexadecimal number\n"},
        {"fifth field not a number",
         "/dev/a 0 100 100 -- note\n",
         {},
         "cfg:1: device /dev/a: erase-block count -- is not a hexadecimal number\n"},
        {"commas between the numbers",
         "/dev/a 0,100,100,1\n",
         {},
         "cfg:1: device /dev/a: offset 0,100,100,1 is not a hexadecimal number\n"},
        {"path of PATH_MAX characters refuses the whole file",
         "/dev/a 0 100 100\n" + too_long_path + " 0 100 100\n",
         {},
         "cfg:2: device " + too_long_path + ": path longer than " + std::to_string(PATH_MAX - 1) + " characters\n"},
        {"an indented comment",
         "/dev/a 0 100 100\n  # second copy\n",
         {},
         "cfg:2: '#' begins a comment only in the first column\n"},
        {"the rest of a device line is part of it",
         padded("/dev/a 0 100 100", 127) + "/dev/b 0 200 200\n",
         {},
         "cfg:1: device /dev/a: erase-block count /dev/b is not a hexadecimal number\n"},
        {"number above 32 bits",
         "/dev/a 0 100000000 100\n",
         {},
         "cfg:1: device /dev/a: image size 100000000 does not fit in 32 bits\n"},
        {"fifth number above 32 bits",
         "/dev/a 0 100 100 0x0001000000000\n",
         {},
         "cfg:1: device /dev/a: erase-block count 0x0001000000000 does not fit in 32 bits\n"},
        {"signed number",
         "/dev/a 0 100 100\n/dev/b 0 -100 100\n",
         {},
         "cfg:2: device /dev/b: image size -100 carries a sign\n"},
        // A negative offset counts back from the device's end, which the
        // device check knows; its range is checked there.
        {"negative offsets",
         "/dev/a -0x4000 2000 2000\n/dev/a -2000 2000 2000 1\n",
         {{"/dev/a", 0, 0x2000, 0x2000, 1, 0x4000}, {"/dev/a", 0, 0x2000, 0x2000, 1, 0x2000}}},
        {"an offset with a plus sign",
         "/dev/a +4 100 100\n",
         {},
         "cfg:1: device /dev/a: offset +4 carries a '+' sign\n"},
        {"an offset of minus nought",
         "/dev/a -0x0 100 100\n",
         {},
         "cfg:1: device /dev/a: offset -0x0 counts back no bytes from the device's end\n"},
        {"a negative offset beyond 32 bits",
         "/dev/a -100000000 100 100\n",
         {},
         "cfg:1: device /dev/a: offset -100000000 does not fit in 32 bits\n"},
        {"erase-block size zero",
         "\n/dev/a 0 100 0\n",
         {},
         "cfg:2: device /dev/a: erase-block size 0x0 is not a power of two\n"},
        {"erase-block size not a power of two",
         "/dev/a 0 100 3000\n",
         {},
         "cfg:1: device /dev/a: erase-block size 0x3000 is not a power of two\n"},
        {"image size of 2^31", "/dev/a 0 80000000 1000\n", {}, "cfg:1: device /dev/a: image size 0x80000000" + limit},
        {"largest image size", "/dev/a 0 FFFFFFFF 1000\n", {}, "cfg:1: device /dev/a: image size 0xffffffff" + limit},
        {"image ending beyond 2^31",
         "/dev/a 7FFFF800 1000 1000\n",
         {},
         "cfg:1: device /dev/a: image end 0x80000800" + limit},
        {"reserved range ending at 2^31",
         "/dev/a 7FFFF000 800 1000 1\n",
         {},
         "cfg:1: device /dev/a: reserved range end 0x80000000" + limit},
        {"largest erase-block count",
         "/dev/a 0 1000 1000 FFFFFFFF\n",
         {},
         "cfg:1: device /dev/a: reserved range end 0xffffffff000" + limit},
        {"image smaller than one copy's header",
         "/dev/a 0 3 100\n",
         {},
         "cfg:1: device /dev/a: image size 0x3 is smaller than the 4-byte header\n"},
        {"image smaller than two copies' header",
         "/dev/a 0 100 100\n#\n/dev/b 0 4 100\n",
         {},
         "cfg:3: device /dev/b: image size 0x4 is smaller than the 5-byte header of two copies\n"},
        {"line numbers count lines, not pieces",
         padded("#", 200) + "\n/dev/a 0 100 3\n",
         {},
         "cfg:2: device /dev/a: erase-block size 0x3 is not a power of two\n"},
        {"image larger than its one erase block",
         "env0.img 0 2000 1000\n",
         {},
         "cfg:1: device env0.img: image size 0x2000 at offset 0x0 does not fit in its reserved range of 0x1000 bytes "
         "from 0x0 (erase-block count 1)\n"},
        {"image larger than its erase blocks",
         "/dev/a 0 100 100\n/dev/b 1000 3001 1000 3\n",
         {},
         "cfg:2: device /dev/b: image size 0x3001 at offset 0x1000 does not fit in its reserved range of 0x3000 bytes "
         "from 0x1000 (erase-block count 3)\n"},
        {"an erase-block count of 0",
         "/dev/a 0 100 1000 0\n",
         {},
         "cfg:1: device /dev/a: image size 0x100 at offset 0x0 does not fit in its reserved range of 0x0 bytes from "
         "0x0 (erase-block count 0)\n"},
        {"image running past the end of its offset's erase block",
         "/dev/a 800 1000 1000\n",
         {},
         "cfg:1: device /dev/a: image size 0x1000 at offset 0x800 does not fit in its reserved range of 0x1000 bytes "
         "from 0x0 (erase-block count 1)\n"},
        {"overlapping reserved ranges",
         "/dev/a 0 2000 1000 2\n# copy 1\n/dev/a 1000 2000 1000 2\n",
         {},
         "cfg:3: device /dev/a: reserved range at 0x1000 (0x2000 bytes) overlaps the one of line 1 at 0x0 "
         "(0x2000 bytes)\n"},
        {"ranges overlapping from the offset's erase block",
         "/dev/a 0 800 1000\n/dev/a 800 800 1000\n",
         {},
         "cfg:2: device /dev/a: reserved range at 0x0 (0x1000 bytes) overlaps the one of line 1 at 0x0 "
         "(0x1000 bytes)\n"},
    };
}

// The devices the cases name, so that a configuration read wrongly would
// reach them.
const char* const case_devices[] = {"/dev/a", "/dev/b", "/dev/mtd1", "/dev/mtd2", "env0.img", "env1.img"};

// Carries only the parameter; each test builds its own directory, simulator and log, so no entry
// can affect the next.
class ConfigTable : public testing::TestWithParam<ConfigCase> {};

// Checks one entry in either direction: the message first, since it must be empty for accepted
// texts and exact for refused ones, then either the failure or the rows.
TEST_P(ConfigTable, ReadsDeviceRowsOrRefusesTheFile)
{
    const ConfigCase& test = GetParam();
    env_test::TempDir dir;
    // No device is added here, because parsing alone yields rows that have not been examined;
    // whether the named devices exist must make no difference to the result.
    flash_sim::FlashSim sim;
    env_test::MessageLog log;
    fwenv::Environment env(sim, dir.write("cfg", test.content), log);
    // Read through a name of our own so the messages are short.
    const fwenv::UniqueFile file(std::fopen(env.config_path.c_str(), "r"));
    // A fatal check, as the parser reads from this stream at once and a null one would bring down
    // the whole test program instead of failing one entry.
    ASSERT_TRUE(file);
    errno = 0;
    const std::optional<fwenv::DeviceTable> table = fwenv::parse_env_config(env, file.get(), "cfg");
    const std::string message = log.take();

    EXPECT_EQ(message, test.message);
    // Empty rows mark a refusal. The test ends here because there is no table to look into
    // afterwards.
    if (test.rows.empty()) {
        EXPECT_FALSE(table);
        EXPECT_EQ(errno, EINVAL);
        return;
    }
    ASSERT_TRUE(table);
    std::vector<Row> rows;
    for (const fwenv::env_device& row : table->devices) {
        // Copies the compared fields into Row, in the order of its members, to get its comparison
        // and its printing. A field added to Row must be added here as well, or it keeps its
        // default and goes unchecked.
        rows.push_back({row.path, row.offset, row.image_size, row.sector_size, row.sector_count, row.offset_from_end});
        // The parser must leave the kind open; deciding it is the work of read_device_table, and a
        // kind set this early would claim an examination that has not happened.
        EXPECT_EQ(row.kind, fwenv::DeviceKind::unchecked) << row.path;
    }
    // Compares number and order of the rows too, so a dropped second copy or a third line wrongly
    // read fails here.
    EXPECT_EQ(rows, test.rows);
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigTable, testing::ValuesIn(config_cases()), env_test::CaseName());

// A refused configuration ends a change before any device is opened.
class RefusedConfig : public testing::TestWithParam<ConfigCase> {};

// Takes the same refused texts through set_variables, the path a real change follows. It shows
// that the refusal reaches the caller with its stage and errno, and that it comes before any
// device is touched.
TEST_P(RefusedConfig, ChangesNothingOnFlash)
{
    const ConfigCase& test = GetParam();
    env_test::Rig rig(test.content);
    // The devices do exist, so a wrongly accepted row would show up as counted opens, erases or
    // writes rather than end early at a missing device.
    for (const char* device : case_devices)
        rig.sim.add_device(device, flash_sim::nor(0x100000, 0x1000));
    const fwenv::VariableChange change{"bootdelay", "5"};
    errno = 0;
    // The single change is handed over as a pointer and a count of 1, so it must outlive the call.
    const fwenv::OperationResult result = fwenv::set_variables(rig.env, {&change, 1});
    EXPECT_EQ(result.result, -1);
    EXPECT_EQ(errno, EINVAL);
    // Fatal, because the next check reads through the optional failure.
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->stage, fwenv::Stage::configuration_refused);
    // Dropping the first three characters removes "cfg": "cfg:2: ..." becomes the real path
    // followed by ":2: ...". The second line comes from read_device_table, which adds it after the
    // parser's own.
    EXPECT_EQ(rig.log.take(),
              rig.env.config_path + test.message.substr(3) + "Cannot parse config file: Invalid argument\n");
    // The open count is the strictest of the three, as it rules out reads as well; the erase and
    // write counts tell how bad the damage would be should it ever fail.
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::open), 0U);
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::erase), 0U);
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::write), 0U);
}

// Derives the refused entries from the full table, so that the two suites cannot drift apart. It
// works on a fresh copy and leaves the order of the entries as it was.
std::vector<ConfigCase> refused_cases()
{
    std::vector<ConfigCase> refused = config_cases();
    // The predicate names what is removed, the entries that expect rows; those left are the ones
    // that expect EINVAL.
    std::erase_if(refused, [](const ConfigCase& test) { return !test.rows.empty(); });
    return refused;
}

INSTANTIATE_TEST_SUITE_P(Config, RefusedConfig, testing::ValuesIn(refused_cases()), env_test::CaseName());

// Two names of one device with overlapping reserved ranges are refused like
// one name twice; names of two devices, or one that cannot be examined,
// are judged by what they name when the devices are checked.
TEST(ConfigDevices, OneDeviceWhateverItsNameTakesNoOverlap)
{
    // Both lines of each configuration read "0 1000 1000", so both ranges are 0x1000 bytes from
    // 0x0 and the message is the same for each alias. What follows it, naming the first path as
    // the same device, is added per case.
    const std::string overlap = ": reserved range at 0x0 (0x1000 bytes) overlaps the one of line 1 at 0x0 (0x1000 "
                                "bytes)";
    const struct {
        const char* name;
        const char* second;  // the second line's path, over the range of the first
        std::string message; // empty: accepted
        int result;
    } cases[] = {
        {"a symlink or hard link", "/dev/env",
         "CONFIG:2: device /dev/env" + overlap + ": /dev/mtd0 is the same device\n", -1},
        {"a second node of the device", "/dev/mtd0b",
         "CONFIG:2: device /dev/mtd0b" + overlap + ": /dev/mtd0 is the same device\n", -1},
        {"another device", "/dev/mtd1", "", 0},
        {"a path that cannot be examined", "/dev/none",
         "Cannot access MTD device /dev/none: No such file or directory\n", -1},
    };
    // The full set of devices and names is built anew for each case, so only the second path
    // differs and it alone decides the outcome.
    for (const auto& c : cases) {
        env_test::Rig rig("/dev/mtd0 0 1000 1000\n" + std::string(c.second) + " 0 1000 1000\n");
        rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x1000));
        rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x1000));
        // Two ways of giving a device a second name: a link to the same file, and a separate node
        // for the same device. Comparing paths would miss both.
        rig.sim.add_link("/dev/env", "/dev/mtd0");
        rig.sim.add_node("/dev/mtd0b", "/dev/mtd0");
        errno = 0;
        EXPECT_EQ(fwenv::read_device_table(rig.env) ? 0 : -1, c.result) << c.name;
        std::string message = rig.log.take();
        // The configuration file's path differs from run to run, so it is replaced by a fixed word
        // before comparing. Messages from the device check do not hold it and pass through
        // unchanged.
        if (const std::size_t at = message.find(rig.env.config_path); at != std::string::npos)
            message.replace(at, rig.env.config_path.size(), "CONFIG");
        // Tells the parser's refusals from those of the device check. Only the former are followed
        // by the "Cannot parse" line; a path that cannot be examined passes the parser and fails
        // later with a message of its own.
        const bool refused_file = c.message.starts_with("CONFIG");
        EXPECT_EQ(message, c.message + (refused_file ? "Cannot parse config file: Invalid argument\n" : "")) << c.name;
        if (refused_file) {
            EXPECT_EQ(errno, EINVAL) << c.name;
        }
    }
}

// The reader the store ships, on the file by its path: a device line is
// read whole, up to the length that a path of PATH_MAX - 1 characters and
// 127 more for the numbers make.
TEST(ReadEnvConfig, ADeviceLineIsReadWholeUpToItsLimit)
{
    const std::string fields = "/dev/a 0 100 100";
    // The newline is not counted. With a PATH_MAX of 4096, as on Linux, the limit is 4095 + 127 =
    // 4222 characters.
    constexpr std::size_t limit = PATH_MAX - 1 + 127;
    const std::string refused = ":1: line longer than " + std::to_string(limit) + " characters\n";
    // 127 and 128 lie on either side of the piece size used for comments, which must not matter
    // for a device line; the other two lie on either side of the limit itself. The line is padded
    // to one less than the length and closed with the count: for 127 that is 16 characters of
    // fields, 110 blanks and the digit 1.
    const struct {
        std::size_t length;
        const char* problem; // null: accepted
    } cases[] = {{127, nullptr}, {128, nullptr}, {limit, nullptr}, {limit + 1, refused.c_str()}};
    for (const auto& c : cases) {
        env_test::TempDir dir;
        flash_sim::FlashSim sim;
        env_test::MessageLog log;
        // The erase-block count 1 at the line's end.
        const std::string path = dir.write("cfg", padded(fields, c.length - 1) + "1\n");
        fwenv::Environment env(sim, path, log);
        errno = 0;
        const fwenv::Loaded<fwenv::DeviceTable> table = fwenv::read_env_config(env, path.c_str());
        // The reader names the file by the path it was given, so the expected message is that path
        // with the problem appended.
        EXPECT_EQ(log.take(), c.problem == nullptr ? "" : path + c.problem) << c.length;
        EXPECT_EQ(static_cast<bool>(table), c.problem == nullptr) << c.length;
        if (c.problem != nullptr) {
            EXPECT_EQ(errno, EINVAL) << c.length;
            // Too long a line counts as a refused file, not an unreadable one: the file was opened
            // and its content is at fault.
            EXPECT_EQ(table.failure().stage, fwenv::Stage::configuration_refused) << c.length;
        }
    }
}

// A stream that hands out text and then fails to read.
class FailingStream {
public:
    // Registers this object's own address with the stream, so the object must stay where it was
    // built for as long as the stream is in use.
    explicit FailingStream(std::string text) : text_(std::move(text))
    {
        // The functions are, in order, read, write, seek and close. Only reading is needed for a
        // stream opened with "r"; with no close function there is nothing to release when the
        // stream is closed.
        const cookie_io_functions_t functions{&FailingStream::read, nullptr, nullptr, nullptr};
        file_.reset(fopencookie(this, "r", functions));
    }
    // Lends the stream without giving it up; it is null when fopencookie failed, which the caller
    // has to check.
    std::FILE* get() const { return file_.get(); }

private:
    // Called by the C library whenever the stream's buffer needs filling. It is static because the
    // library expects a plain function, and it finds its object through the cookie. The first call
    // delivers the text, the next one fails with EIO.
    static ssize_t read(void* cookie, char* buffer, std::size_t size)
    {
        auto* self = static_cast<FailingStream*>(cookie);
        // Returning -1 marks an error, where 0 would mean the end of the file; that difference is
        // the whole point of this stream.
        if (self->handed_out_) {
            errno = EIO;
            return -1;
        }
        self->handed_out_ = true;
        // Never writes more than the library's buffer takes. Text beyond that would not be
        // delivered, since the next call fails, so the texts must stay shorter than one buffer;
        // those used here have at most a few dozen characters.
        const std::size_t length = std::min(size, self->text_.size());
        self->text_.copy(buffer, length);
        return static_cast<ssize_t>(length);
    }

    std::string text_;
    bool handed_out_ = false;
    // Declared last and so destroyed first: the stream is closed while the text and the flag its
    // read function uses still exist.
    fwenv::UniqueFile file_;
};

// A line cut off by a read error may look complete, yet its last number could be a mere beginning.
// "/dev/a 0 100 100" has all four fields but no newline came before the error, so it must not
// count, and the file is left without a device line.
TEST(ParseEnvConfig, AReadErrorDropsTheLineItInterrupts)
{
    const struct {
        const char* name;
        std::string before_error;
        std::string message; // empty: /dev/a is the one device
    } cases[] = {
        {"the second line", "/dev/a 0 100 100\n/dev/b 0 100 1", ""},
        {"the only line", "/dev/a 0 100 100", "cfg: no device line\n"},
    };
    for (const auto& c : cases) {
        flash_sim::FlashSim sim;
        env_test::MessageLog log;
        // The path is never opened here, because the parser takes the stream directly.
        fwenv::Environment env(sim, "unused", log);
        const FailingStream stream(c.before_error);
        ASSERT_NE(stream.get(), nullptr);
        const std::optional<fwenv::DeviceTable> table = fwenv::parse_env_config(env, stream.get(), "cfg");
        EXPECT_EQ(log.take(), c.message) << c.name;
        if (!c.message.empty()) {
            EXPECT_FALSE(table) << c.name;
            // A refused text leaves no table, so the checks below apply only to the case where the
            // first line survives.
            continue;
        }
        ASSERT_TRUE(table) << c.name;
        EXPECT_EQ(table->copies(), 1) << c.name;
        EXPECT_EQ(table->devices[0].path, "/dev/a") << c.name;
    }
}

// A failed open must be told apart from bad content: the stage is configuration_unreadable, and
// the cause is kept both in errno and in the failure, together with the path.
TEST(ReadEnvConfig, MissingFileKeepsTheOpenError)
{
    flash_sim::FlashSim sim;
    fwenv::Environment env(sim, "unused");
    errno = 0;
    const fwenv::Loaded<fwenv::DeviceTable> table = fwenv::read_env_config(env, "/nonexistent/fw_env.config");
    ASSERT_FALSE(table);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(table.failure().stage, fwenv::Stage::configuration_unreadable);
    EXPECT_EQ(table.failure().error, ENOENT);
    EXPECT_EQ(table.failure().path, "/nonexistent/fw_env.config");
}

// The flags of the descriptor this process reads fifo by, or -1 when it
// has none.
long reading_descriptor_flags(const std::filesystem::path& fifo)
{
    // The writing thread holds a descriptor on the same FIFO, so the access mode is needed to pick
    // out the reader's. It has to be masked with O_ACCMODE first, as O_RDONLY is not a bit of its
    // own that could be tested.
    for (const long flags : env_test::descriptor_flags_on(fifo))
        if ((flags & O_ACCMODE) == O_RDONLY)
            return flags;
    return -1;
}

// A program the caller starts while the store reads its configuration must
// not inherit the file: the reader waits on a FIFO meanwhile, and the test
// looks at its descriptor.
TEST(ReadEnvConfig, TheConfigurationIsClosedOnExec)
{
    env_test::TempDir dir;
    const std::filesystem::path fifo = dir.path() / "cfg";
    // Fatal, and placed before the thread starts: leaving the test with a thread that has not been
    // joined would end the whole program.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Written only by the thread and read only after the join, so it needs no lock.
    long flags = -1;
    // Opening a FIFO for writing waits until someone opens it for reading. The thread therefore
    // meets the reader at its open and holds it there, waiting for text, while it looks at the
    // descriptor.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const std::string line = "/dev/a 0 100 100\n";
        // The reader's open ends with this one, and then it waits for the
        // text until it is written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The deadline keeps a reader that is never found from blocking for ever: after ten
        // seconds the text is written all the same, the read finishes and the test fails on flags
        // still being -1.
        while ((flags = reading_descriptor_flags(fifo)) == -1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // One line is enough, but the reader would go on to look for a second device; closing the
        // descriptor straight afterwards gives it the end of the file.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    });
    flash_sim::FlashSim sim;
    env_test::MessageLog log;
    fwenv::Environment env(sim, fifo.string(), log);
    const bool read = static_cast<bool>(fwenv::read_env_config(env, fifo.c_str()));
    // Joined before any check, so that flags is final and no failing check can leave the thread
    // running.
    writer.join();
    EXPECT_TRUE(read) << log.take();
    // Must come before the next check: -1 has every bit set, so O_CLOEXEC would seem present
    // although no descriptor was found.
    ASSERT_NE(flags, -1) << "no descriptor reads the FIFO";
    EXPECT_NE(flags & O_CLOEXEC, 0);
}

// What the device check makes of files of every kind the system has,
// through the real ports: nothing is opened before, so a FIFO fails at once
// (an alarm ends the test should anything wait), and each refusal names the
// path, its stage and errno.
TEST(DeviceCheck, EachKindOfFileIsExaminedBeforeAnythingOpensIt)
{
    env_test::TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = (dir.path() / "socket").string();
    // Only bind makes the socket appear in the file system; the descriptor is kept open until the
    // end of the test, but nothing listens or connects.
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. As the address was zeroed before, the
    // path stays terminated.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The rows used below reserve 0x1000 bytes from 0x0. This image has exactly that size and is
    // just enough; the short one has 0x800, which is the 2048 against 4096 in the expected
    // message.
    const std::string image = dir.write("env.img", std::string(0x1000, '\xFF'));
    const std::string short_image = dir.write("short.img", std::string(0x800, '\xFF'));
    std::filesystem::create_directory(dir.path() / "adir");
    const std::string adir = (dir.path() / "adir").string();

    // An empty stage means that the file is accepted. The same image and the same character device
    // appear under both ports with opposite results, as what counts as a device depends on the
    // port and not on the file alone.
    const struct {
        const char* name;
        std::string path;
        bool images; // through the port of image files
        std::optional<fwenv::Stage> stage;
        std::string problem; // after the path, empty when accepted
        int error;
        fwenv::DeviceKind kind = fwenv::DeviceKind::unchecked; // when accepted
    } cases[] = {
        {"character device", "/dev/null", false, {}, "", 0, fwenv::DeviceKind::mtd},
        {"regular file", image, false, fwenv::Stage::device_regular_file, " is a regular file, not a flash device",
         EINVAL},
        {"FIFO", fifo, false, fwenv::Stage::device_unusable, " is a FIFO, not a flash device", EINVAL},
        {"socket", socket_path, false, fwenv::Stage::device_unusable, " is a socket, not a flash device", EINVAL},
        {"directory", adir, false, fwenv::Stage::device_unusable, " is a directory", EISDIR},
        {"image file", image, true, {}, "", 0, fwenv::DeviceKind::image_file},
        {"image file: a character device", "/dev/null", true, fwenv::Stage::device_unusable, " is not a regular file",
         EINVAL},
        {"image file: a FIFO", fifo, true, fwenv::Stage::device_unusable, " is not a regular file", EINVAL},
        {"image file: too short", short_image, true, fwenv::Stage::device_unusable,
         " is 2048 bytes; the configuration needs 4096 (reserved range up to 0x1000)", EINVAL},
    };
    ::alarm(30);
    for (const auto& c : cases) {
        fwenv::MtdPort devices;
        fwenv::ImageFilePort images(fwenv::ImageMedium::nor);
        env_test::MessageLog log;
        // The cast gives both branches the common base type; without it the conditional would have
        // two unrelated port types and not compile.
        const fwenv::Environment env(c.images ? static_cast<fwenv::FlashPort&>(images) : devices,
                                     dir.write("fw_env.config", c.path + " 0 1000 1000\n"), log);
        errno = 0;
        const fwenv::Loaded<fwenv::DeviceTable> table = fwenv::read_device_table(env);
        if (!c.stage) {
            ASSERT_TRUE(table) << c.name << ": " << log.take();
            // /dev/null passes as an mtd device because the check goes by the kind of node and
            // does not open it to ask what it really is.
            EXPECT_EQ(table->devices.at(0).kind, c.kind) << c.name;
            continue;
        }
        ASSERT_FALSE(table) << c.name;
        EXPECT_EQ(log.take(), c.path + c.problem + "\n") << c.name;
        EXPECT_EQ(table.failure().stage, *c.stage) << c.name;
        // The failure carries the error for callers that keep it, and errno must agree with it for
        // those that look there.
        EXPECT_EQ(table.failure().error, c.error) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(table.failure().path, c.path) << c.name;
    }
    ::alarm(0);
    ::close(socket_fd);
}

// A configuration, the devices that exist, and what read_device_table returns and prints. An empty
// config means that no file is written at all; a file with no device line needs some text, such as
// "#".
struct CheckCase {
    const char* name;
    std::string config;                // "$D" stands for the test directory
    std::vector<std::string> existing; // device paths the simulator has
    int result;
    std::string message;
};
// Shown by its description in test names and failure reports.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckDevices : public testing::TestWithParam<CheckCase> {};

// Runs the parser and the device check together, so the expected message may hold the parser's
// line, the "Cannot parse" line after it, or the device check's line alone.
TEST_P(CheckDevices, ReportsWhatFails)
{
    const CheckCase& test = GetParam();
    env_test::TempDir dir;
    flash_sim::FlashSim sim;
    // Only the listed devices are created; a configured path that is not listed is what makes a
    // device missing.
    for (const std::string& path : test.existing)
        sim.add_device(path, flash_sim::nor(0x1000, 0x1000));
    const std::string config_path =
        test.config.empty() ? (dir.path() / "missing").string() : dir.write("fw_env.config", test.config);
    env_test::MessageLog log;
    fwenv::Environment env(sim, config_path, log);

    EXPECT_EQ(fwenv::read_device_table(env) ? 0 : -1, test.result);
    std::string message = log.take();
    // Replaces the first occurrence only, which is enough because the parser's line alone names
    // the file. When the file is missing, no line names it and nothing is replaced.
    const std::size_t at = message.find(config_path);
    if (at != std::string::npos)
        message.replace(at, config_path.size(), "CONFIG");
    EXPECT_EQ(message, test.message);
}

// The cases also fix how much is printed. A file that cannot be opened gives one line, as the
// reader itself stays silent, while a refused one gives two. With both devices missing, only the
// first is named, so the check stops at the first failure.
INSTANTIATE_TEST_SUITE_P(
    Config, CheckDevices,
    testing::Values(
        CheckCase{
            "both devices exist", "/dev/mtd1 0 100 100\n/dev/mtd2 0 100 100\n", {"/dev/mtd1", "/dev/mtd2"}, 0, ""},
        CheckCase{"missing file", "", {}, -1, "Cannot parse config file: No such file or directory\n"},
        CheckCase{
            "no device line", "#\n", {}, -1, "CONFIG: no device line\nCannot parse config file: Invalid argument\n"},
        CheckCase{"refused line",
                  "/dev/mtd1 0 100 0\n",
                  {"/dev/mtd1"},
                  -1,
                  "CONFIG:1: device /dev/mtd1: erase-block size 0x0 is not a power of two\n"
                  "Cannot parse config file: Invalid argument\n"},
        CheckCase{"second device missing",
                  "/dev/mtd1 0 100 100\n/dev/mtd2 0 100 100\n",
                  {"/dev/mtd1"},
                  -1,
                  "Cannot access MTD device /dev/mtd2: No such file or directory\n"},
        CheckCase{"first device missing is named alone",
                  "/dev/mtd1 0 100 100\n/dev/mtd2 0 100 100\n",
                  {},
                  -1,
                  "Cannot access MTD device /dev/mtd1: No such file or directory\n"},
        CheckCase{"one copy does not look at the second row", "/dev/mtd1 0 100 100\n", {"/dev/mtd1"}, 0, ""},
        CheckCase{"a byte-order mark elsewhere is shown",
                  "/dev/mtd1 0 100 100\n\xEF\xBB\xBF/dev/mtd2 0 100 100\n",
                  {"/dev/mtd1", "/dev/mtd2"},
                  -1,
                  "Cannot access MTD device \\xEF\\xBB\\xBF/dev/mtd2: No such file or directory\n"}),
    env_test::CaseName());

} // namespace
