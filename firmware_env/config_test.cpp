#include "firmware_env/config.h"

#include "firmware_env/unique_file.h"
#include "firmware_env/variables.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string path;
    std::uint32_t offset, image_size, sector_size, sector_count;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.path << ' ' << std::hex << row.offset << ' ' << row.image_size << ' ' << row.sector_size << ' '
               << row.sector_count;
}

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
    return fields + std::string(length - fields.size(), ' ');
}

const std::string path15 = "/dev/mtdblock15"; // 15 characters
const std::string path16 = "/dev/mtdblock150";

std::vector<ConfigCase> config_cases()
{
    const std::string limit = " is at or above 2^31, beyond every flash position\n";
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
        {"the rest of a long line is a piece of its own",
         padded("/dev/a 0 100 100", 127) + "/dev/b 0 200 200\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}, {"/dev/b", 0, 0x200, 0x200, 1}}},
        {"the rest of a long comment is the comment",
         padded("# comment", 127) + "more words\n/dev/a 0 100 100\n",
         {{"/dev/a", 0, 0x100, 0x100, 1}}},
        {"a long comment's rest is parsed",
         padded("# comment", 127) + "/dev/b 0 200 200\n",
         {{"/dev/b", 0, 0x200, 0x200, 1}}},
        {"path of 15 characters", path15 + " 0 100 100\n", {{path15, 0, 0x100, 0x100, 1}}},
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
        {"path of 16 characters refuses the whole file",
         "/dev/a 0 100 100\n" + path16 + " 0 100 100\n",
         {},
         "cfg:2: device " + path16 + ": path longer than 15 characters\n"},
        {"an indented comment",
         "/dev/a 0 100 100\n  # second copy\n",
         {},
         "cfg:2: '#' begins a comment only in the first column\n"},
        {"the fifth field of a long line",
         padded("/dev/a 0 100 100", 127) + "10\n",
         {},
         "cfg:1: line longer than 127 characters\n"},
        {"number above 32 bits",
         "/dev/a 0 100000000 100\n",
         {},
         "cfg:1: device /dev/a: image size 100000000 does not fit in 32 bits\n"},
        {"fifth number above 32 bits",
         "/dev/a 0 100 100 0x0001000000000\n",
         {},
         "cfg:1: device /dev/a: erase-block count 0x0001000000000 does not fit in 32 bits\n"},
        {"signed number",
         "/dev/a 0 100 100\n/dev/b -4 100 100\n",
         {},
         "cfg:2: device /dev/b: offset -4 carries a sign\n"},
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

class ConfigTable : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigTable, ReadsDeviceRowsOrRefusesTheFile)
{
    const ConfigCase& test = GetParam();
    env_test::TempDir dir;
    flash_sim::FlashSim sim;
    env_test::MessageLog log;
    fwenv::Environment env(sim, dir.write("cfg", test.content), log);
    // Read through a name of our own so the messages are short.
    const fwenv::UniqueFile file(std::fopen(env.config_path.c_str(), "r"));
    ASSERT_TRUE(file);
    errno = 0;
    const int result = fwenv::parse_env_config(env, file.get(), "cfg");
    const std::string message = log.take();

    EXPECT_EQ(message, test.message);
    if (test.rows.empty()) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(env.env_devices[0].path[0], '\0') << "no row of a refused file is used";
        return;
    }
    ASSERT_EQ(result, 0);
    std::vector<Row> rows;
    for (std::size_t index = 0; index < test.rows.size(); ++index) {
        const fwenv::env_device& row = env.env_devices[index];
        rows.push_back({row.path, row.offset, row.image_size, row.sector_size, row.sector_count});
    }
    EXPECT_EQ(rows, test.rows);
    EXPECT_EQ(env.copies, static_cast<int>(test.rows.size()));
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigTable, testing::ValuesIn(config_cases()), env_test::CaseName());

// A refused configuration ends a change before any device is opened.
class RefusedConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(RefusedConfig, ChangesNothingOnFlash)
{
    const ConfigCase& test = GetParam();
    env_test::Rig rig(test.content);
    for (const char* device : case_devices)
        rig.sim.add_device(device, flash_sim::nor(0x100000, 0x1000));
    const fwenv::VariableChange change{"bootdelay", "5"};
    errno = 0;
    EXPECT_EQ(fwenv::set_variables(rig.env, {&change, 1}), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(rig.log.take(),
              rig.env.config_path + test.message.substr(3) + "Cannot parse config file: Invalid argument\n");
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::open), 0U);
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::erase), 0U);
    EXPECT_EQ(rig.sim.calls(flash_sim::Op::write), 0U);
}

std::vector<ConfigCase> refused_cases()
{
    std::vector<ConfigCase> refused = config_cases();
    std::erase_if(refused, [](const ConfigCase& test) { return !test.rows.empty(); });
    return refused;
}

INSTANTIATE_TEST_SUITE_P(Config, RefusedConfig, testing::ValuesIn(refused_cases()), env_test::CaseName());

// Two names of one device with overlapping reserved ranges are refused like
// one name twice; names of two devices, or one that cannot be examined,
// are judged by what they name when the devices are checked.
TEST(ConfigDevices, OneDeviceWhateverItsNameTakesNoOverlap)
{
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
    for (const auto& c : cases) {
        env_test::Rig rig("/dev/mtd0 0 1000 1000\n" + std::string(c.second) + " 0 1000 1000\n");
        rig.sim.add_device("/dev/mtd0", flash_sim::nor(0x4000, 0x1000));
        rig.sim.add_device("/dev/mtd1", flash_sim::nor(0x4000, 0x1000));
        rig.sim.add_link("/dev/env", "/dev/mtd0");
        rig.sim.add_node("/dev/mtd0b", "/dev/mtd0");
        errno = 0;
        EXPECT_EQ(fwenv::check_env_devices(rig.env), c.result) << c.name;
        std::string message = rig.log.take();
        if (const std::size_t at = message.find(rig.env.config_path); at != std::string::npos)
            message.replace(at, rig.env.config_path.size(), "CONFIG");
        const bool refused_file = c.message.starts_with("CONFIG");
        EXPECT_EQ(message, c.message + (refused_file ? "Cannot parse config file: Invalid argument\n" : "")) << c.name;
        if (refused_file) {
            EXPECT_EQ(errno, EINVAL) << c.name;
        }
    }
}

// The reader the store ships, on the file by its path: the 128th character
// of a line begins a piece of its own.
TEST(ReadEnvConfig, ALineOf128CharactersIsRefused)
{
    const std::string fields = "/dev/a 0 100 100";
    const struct {
        std::size_t length;
        const char* problem; // null: accepted
    } cases[] = {{127, nullptr}, {128, ":1: line longer than 127 characters\n"}};
    for (const auto& c : cases) {
        env_test::TempDir dir;
        flash_sim::FlashSim sim;
        env_test::MessageLog log;
        // The erase-block count 1 at the line's end.
        const std::string path = dir.write("cfg", padded(fields, c.length - 1) + "1\n");
        fwenv::Environment env(sim, path, log);
        errno = 0;
        const int result = fwenv::read_env_config(env, path.c_str());
        EXPECT_EQ(log.take(), c.problem == nullptr ? "" : path + c.problem) << c.length;
        EXPECT_EQ(result, c.problem == nullptr ? 0 : -1) << c.length;
        if (c.problem != nullptr) {
            EXPECT_EQ(errno, EINVAL) << c.length;
        }
    }
}

// A stream that hands out text and then fails to read.
class FailingStream {
public:
    explicit FailingStream(std::string text) : text_(std::move(text))
    {
        const cookie_io_functions_t functions{&FailingStream::read, nullptr, nullptr, nullptr};
        file_.reset(fopencookie(this, "r", functions));
    }
    std::FILE* get() const { return file_.get(); }

private:
    static ssize_t read(void* cookie, char* buffer, std::size_t size)
    {
        auto* self = static_cast<FailingStream*>(cookie);
        if (self->handed_out_) {
            errno = EIO;
            return -1;
        }
        self->handed_out_ = true;
        const std::size_t length = std::min(size, self->text_.size());
        self->text_.copy(buffer, length);
        return static_cast<ssize_t>(length);
    }

    std::string text_;
    bool handed_out_ = false;
    fwenv::UniqueFile file_;
};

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
        fwenv::Environment env(sim, "unused", log);
        const FailingStream stream(c.before_error);
        ASSERT_NE(stream.get(), nullptr);
        const int result = fwenv::parse_env_config(env, stream.get(), "cfg");
        EXPECT_EQ(log.take(), c.message) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(result, -1) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(env.copies, 1) << c.name;
        EXPECT_STREQ(env.env_devices[0].path, "/dev/a") << c.name;
    }
}

TEST(ReadEnvConfig, MissingFileKeepsTheOpenError)
{
    flash_sim::FlashSim sim;
    fwenv::Environment env(sim, "unused");
    errno = 0;
    EXPECT_EQ(fwenv::read_env_config(env, "/nonexistent/fw_env.config"), -1);
    EXPECT_EQ(errno, ENOENT);
}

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

TEST_P(CheckDevices, ReportsWhatFails)
{
    const CheckCase& test = GetParam();
    env_test::TempDir dir;
    flash_sim::FlashSim sim;
    for (const std::string& path : test.existing)
        sim.add_device(path, flash_sim::nor(0x1000, 0x1000));
    const std::string config_path =
        test.config.empty() ? (dir.path() / "missing").string() : dir.write("fw_env.config", test.config);
    env_test::MessageLog log;
    fwenv::Environment env(sim, config_path, log);

    EXPECT_EQ(fwenv::check_env_devices(env), test.result);
    std::string message = log.take();
    const std::size_t at = message.find(config_path);
    if (at != std::string::npos)
        message.replace(at, config_path.size(), "CONFIG");
    EXPECT_EQ(message, test.message);
}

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
