/*
 * Runs the variable operations against simulated flash and checks the result, errno, the printed
 * text, the messages and the bytes left on the device. Most tests build a OneCopy holding a chosen
 * list, call the operation through run, and compare the device with the image saved at seeding.
 * The tests of the fw_printenv and fw_setenv rules go through Words, print_words and set_words, so
 * the command words are parsed on the way; the batch and base tests call set_variables directly.
 * The seeded area is often padded with a byte other than NUL, so that text read past the list's
 * end, or a list without its end, shows. The operation counters are reset after seeding, which
 * lets a test prove that nothing was erased or written.
 */
#include "firmware_env/variables.h"

#include "firmware_env/command_arguments.h"

#include "tests/support/env_test_support.h"
#include "tests/support/hex.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using env_test::env_list;
using env_test::make_image;
using flash_sim::Op;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string& defaults()
{
    return env_test::default_list();
}

// One NOR copy in one erase block of at least 4 KiB, holding area (padded
// with pad to the variable area's length), or an erased device when area
// is empty, which loads as the default environment.
struct OneCopy {
    // The defaults give an image of 0x100 bytes in a block of 0x1000; an image_size of 0x4000
    // raises the block to 0x4000, so the image always fits its block. The pad matters to tests
    // about the list's end: with 'x' an area lacking its closing NUL stays without one, while with
    // 0 the padding itself would end the list.
    explicit OneCopy(const std::string& area, std::uint32_t image_size = 0x100, std::uint8_t pad = 0)
        : size(image_size), block(std::max<std::uint32_t>(image_size, 0x1000)),
          rig("/dev/mtd0 0 " + test_support::hex(image_size) + " " + test_support::hex(block) + "\n")
    {
        rig.sim.add_device("/dev/mtd0", flash_sim::nor(block, block));
        if (!area.empty())
            rig.sim.seed("/dev/mtd0", 0, make_image(size, area, std::nullopt, false, pad));
        // Read back from the device instead of kept from make_image, so that it also holds the
        // right bytes when nothing was seeded. The tests compare image() with it to show that
        // flash is unchanged.
        seeded = image();
        // From here on calls() counts what the operation under test does and not the seeding.
        rig.sim.reset_counters();
    }
    // Reads the simulated device directly and not through load_environment, so a loading error
    // cannot hide what is stored.
    std::vector<std::uint8_t> image() const { return rig.sim.contents("/dev/mtd0", 0, size); }
    std::string area() const { return env_test::vars_of(image(), false); }
    // Builds a fresh image from the stored variable bytes and compares it whole with what the
    // device holds: they are equal when the stored header is the one make_image computes for that
    // area.
    bool crc_valid() const
    {
        const auto bytes = image();
        return make_image(size, env_test::vars_of(bytes, false)) == bytes;
    }

    // size and block must stay declared ahead of rig: members are initialized in the order of
    // declaration, and rig's configuration line is made from both.
    std::uint32_t size;
    std::uint32_t block;
    env_test::Rig rig;
    std::vector<std::uint8_t> seeded;
};

// What one operation left behind; error is errno as it stood right after the call, 0 when the
// operation did not touch it.
struct Outcome {
    int result;
    int error;
    std::string out;
    std::string err;
};

// Runs operation on rig's environment: its result, errno, what it printed
// and the messages it left in the rig's log.
Outcome run(env_test::Rig& rig, const std::function<int()>& operation)
{
    // The capture starts before errno is cleared, and errno is copied before the capture ends,
    // because the capture's own file calls may change it.
    CaptureStdout();
    errno = 0;
    const int result = operation();
    const int error = errno;
    std::string out = GetCapturedStdout();
    return {result, error, out, rig.log.take()};
}

// The argument words of fw_printenv or fw_setenv behind the program name.
struct Words {
    // The pointers are taken after the words have moved into storage, since they point into
    // storage's own strings. They hold as long as storage is neither changed nor destroyed.
    explicit Words(std::vector<std::string> words) : storage(std::move(words))
    {
        for (const std::string& word : storage)
            pointers.push_back(word.c_str());
    }
    std::span<const char* const> span() const { return pointers; }
    std::vector<std::string> storage;
    std::vector<const char*> pointers;
};

// fw_printenv and fw_setenv as the exported functions run them: the words
// turned into the operation's arguments first.
int print_words(fwenv::Environment& env, const Words& words)
{
    const fwenv::PrintArguments arguments = fwenv::print_arguments(words.span());
    return fwenv::print_variables(env, arguments.names, arguments.form).result;
}

// Passes the parsed words on as a batch of one change. A value is joined from its words and a name
// alone means removal, so words without a name are a mistake in the test: they are reported and
// give -1 without calling set_variables.
int set_words(fwenv::Environment& env, const Words& words)
{
    const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(words.span());
    EXPECT_TRUE(change) << "fw_setenv's words begin with a name";
    return change ? fwenv::set_variables(env, {&*change, 1}).result : -1;
}

TEST(GetVariable, ReturnsCopiesOfValues)
{
    // Nothing is seeded, so the values come from the default environment, where bootargs is
    // present with an empty value and must be told apart from a missing name.
    OneCopy flash("");
    EXPECT_EQ(fwenv::get_variable(flash.rig.env, "bootargs"), "") << "an empty value is not a missing one";
    EXPECT_EQ(fwenv::get_variable(flash.rig.env, "bootfile"), "\"all.bin\"");
    EXPECT_EQ(fwenv::get_variable(flash.rig.env, "missing"), std::nullopt);
    // Each lookup loads the environment anew and has to close its device again before it returns.
    EXPECT_EQ(flash.rig.sim.open_descriptors(), 0U);
}

TEST(GetVariable, DuplicateNameGivesTheFirst)
{
    // The walk stops at the first entry that matches, so a=3 stays out of reach until the first a
    // is removed.
    OneCopy flash(env_list({"a=1", "b=2", "a=3"}));
    EXPECT_EQ(fwenv::get_variable(flash.rig.env, "a"), "1");
}

TEST(GetVariable, NotTerminatedGivesNothing)
{
    // Four bytes of list are followed by 'x' up to the area's end. The search for b passes a=1 and
    // then meets an entry whose NUL does not come, which is a different outcome from a missing
    // name: the latter prints no message.
    OneCopy flash(std::string("a=1\0", 4), 0x100, 'x');
    const Outcome outcome = run(flash.rig, [&] { return fwenv::get_variable(flash.rig.env, "b") ? 0 : -1; });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.err, "## Error: environment not terminated\n");
}

// One call of fw_printenv: the seeded area, the words behind the program name and what they must
// give. The message in err comes without the warning about a bad CRC, which the test adds itself.
struct PrintCase {
    const char* name;
    std::string area; // empty: the default environment
    std::vector<std::string> args;
    int result;
    std::string out;
    std::string err;
};
// Shown by its description in test names and failure reports.
void PrintTo(const PrintCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries one PrintCase to each run of the test below.
class PrintVariables : public testing::TestWithParam<PrintCase> {};

// The listing replaces NULs by the terminator in the loaded image itself, so the last check
// matters: that change has to stay in memory and must not reach the device.
TEST_P(PrintVariables, PrintsEntriesValuesAndErrors)
{
    const PrintCase& test = GetParam();
    OneCopy flash(test.area, 0x100, 'x');
    const Words words(test.args);
    const Outcome outcome = run(flash.rig, [&] { return print_words(flash.rig.env, words); });
    EXPECT_EQ(outcome.result, test.result);
    EXPECT_EQ(outcome.out, test.out);
    // Without a seeded area no copy is valid; loading then falls back to the defaults and warns
    // before the operation prints a message of its own.
    const std::string warning = test.area.empty() ? "Warning: Bad CRC, using default environment\n" : "";
    EXPECT_EQ(outcome.err, warning + test.err);
    EXPECT_EQ(flash.image(), flash.seeded);
}

// Has to match defaults() entry for entry with each NUL turned into a newline; when the default
// environment changes, this text must follow.
const std::string default_listing = "bootargs=\nbootcmd=bootm 21400000\nbootdelay=3\nbaudrate=115200\n"
                                    "ethaddr=00:00:00:00:00:00\nipaddr=192.168.0.188\nserverip=192.168.0.106\n"
                                    "gatewayip=192.168.0.1\nnetmask=255.255.255.0\nbootfile=\"all.bin\"\neeprom=n\n";

// A missing name sets the result to -1 but lets the next names print, while a list without its end
// stops at once: looking for c runs into the damage, so a is not printed although it is stored
// ahead of it. The value \xBF stands in a literal of its own because the b of bootdelay would
// otherwise be read as another hex digit. An -n counts as the option in first place and as a name
// behind another word.
INSTANTIATE_TEST_SUITE_P(
    Variables, PrintVariables,
    testing::Values(
        PrintCase{"everything", "", {}, 0, default_listing, ""},
        PrintCase{"names", "", {"bootdelay", "bootargs"}, 0, "bootdelay=3\nbootargs=\n", ""},
        PrintCase{"value only", "", {"-n", "baudrate"}, 0, "115200\n", ""},
        PrintCase{
            "value only without a name", "", {"-n"}, -1, "", "## Error: `-n' option requires exactly one argument\n"},
        PrintCase{"value only with two names",
                  "",
                  {"-n", "baudrate", "bootdelay"},
                  -1,
                  "",
                  "## Error: `-n' option requires exactly one argument\n"},
        PrintCase{"-n later is a name", "", {"bootdelay", "-n"}, -1, "bootdelay=3\n", "## Error: \"-n\" not defined\n"},
        PrintCase{"undefined name does not stop the others",
                  "",
                  {"a", "bootdelay"},
                  -1,
                  "bootdelay=3\n",
                  "## Error: \"a\" not defined\n"},
        PrintCase{"a name not defined is shown printable",
                  "",
                  {"\xEF\xBB\xBF"
                   "bootdelay\r"},
                  -1,
                  "",
                  "## Error: \"\\xEF\\xBB\\xBFbootdelay\\x0D\" not defined\n"},
        PrintCase{"equals sign in a value", env_list({"a=x=y"}), {"a"}, 0, "a=x=y\n", ""},
        PrintCase{"empty environment", std::string(1, '\0'), {}, 0, "", ""},
        PrintCase{"entries before the damage are printed",
                  std::string("a=1\0b=2\0", 8),
                  {},
                  -1,
                  "a=1\nb=2\n",
                  "## Error: environment not terminated\n"},
        PrintCase{"damage stops later names",
                  std::string("a=1\0", 4),
                  {"c", "a"},
                  -1,
                  "",
                  "## Error: environment not terminated\n"}),
    env_test::CaseName());

// An image of 12 bytes has 8 left for variables behind its 4-byte checksum, and the two entries
// fill them exactly. The walk must notice the area's end where the closing NUL would be, without
// reading on, and still hand over both entries.
TEST(PrintVariables, ListLackingItsClosingNulIsNotTerminated)
{
    // The area ends right behind the last entry's NUL.
    OneCopy flash(std::string("a=1\0b=2\0", 8), 12);
    const Words words({});
    const Outcome outcome = run(flash.rig, [&] { return print_words(flash.rig.env, words); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "a=1\nb=2\n");
    EXPECT_EQ(outcome.err, "## Error: environment not terminated\n");
}

// Wherever the list ends in the area, and whatever the entries' lengths,
// the listing ends there. Behind the end lie NULs (where a missed end would
// be found later) or none.
TEST(PrintVariables, ListEndsWhereverTheAreaHoldsIt)
{
    // With NUL as padding an end that was missed would be found a byte later and the text could
    // still look right by length alone; with 'p' a missed end turns the padding into an entry.
    for (const std::uint8_t pad : {'\0', 'p'})
        for (std::size_t entry_length : {3, 4, 15, 16, 17, 63, 64, 65}) {
            // Each entry takes entry_length + 1 bytes with its NUL, and the bound leaves room for
            // one more entry below 0xF8 of the 0xFC area bytes. For length 3 that allows up to 60
            // entries, 240 bytes and the closing NUL at offset 240; for length 65 up to 2 entries
            // and the NUL at offset 132.
            for (std::size_t entries = 0; (entries + 1) * (entry_length + 1) < 0xF8; ++entries) {
                std::string text;
                // The letter changes from entry to entry, so an entry left out, repeated or
                // misplaced shows in the comparison.
                for (std::size_t i = 0; i < entries; ++i)
                    text += "v=" + std::string(entry_length - 2, static_cast<char>('a' + i % 26)) + "\n";
                // The expected listing doubles as the source of the area: no value holds a
                // newline, so replacing newlines by NULs touches the ends of entries alone.
                std::string area = text;
                std::replace(area.begin(), area.end(), '\n', '\0');
                area.push_back('\0');
                OneCopy flash(area, 0x100, pad);
                const Outcome outcome = run(flash.rig, [&] { return print_words(flash.rig.env, Words({})); });
                ASSERT_EQ(outcome.out, text) << entries << " entries of " << entry_length << ", pad " << int{pad};
                ASSERT_EQ(outcome.result, 0);
            }
        }
}

// Standard output on a full disk: a listing that fits stdio's buffer fails
// at the flush, a longer one at its write, every form of it alike.
TEST(PrintVariables, OutputThatCannotBeWrittenFails)
{
    // The 400 entries take 10290 bytes: 10 of 24, 90 of 25 and 300 of 26, each with its NUL.
    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "v" + std::to_string(i) + "=" + std::string(20, 'x') + '\0';
    // The second area is 4 + 10290 + 1 = 10295 bytes long and needs the 0x4000 image below. Both
    // begin with a=1, so the same words name an existing variable in either; the long output comes
    // from the listing without names.
    for (const std::string& area : {env_list({"a=1"}), "a=1" + std::string(1, '\0') + many + '\0'}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"a"}, std::vector<std::string>{"-n", "a"}}) {
            OneCopy flash(area, 0x4000);
            const Words words(args);
            // Text that is already buffered belongs to the real standard output and must leave
            // before the descriptor is exchanged, or it would be lost on the full device.
            std::fflush(stdout);
            // Kept to put the test's own output back afterwards. CaptureStdout is of no use here,
            // since it would point standard output at a file that takes the text.
            const int saved_stdout = ::dup(STDOUT_FILENO);
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            ::dup2(full, STDOUT_FILENO);
            ::close(full);
            // Called without run, which would redirect standard output again and undo the
            // exchange.
            const int result = print_words(flash.rig.env, words);
            // What the full disk did not take must not reach the test's own output.
            __fpurge(stdout);
            // The failed write leaves the stream's error mark set; it is cleared so that it does
            // not outlive this round.
            std::clearerr(stdout);
            ::dup2(saved_stdout, STDOUT_FILENO);
            ::close(saved_stdout);
            EXPECT_EQ(result, -1) << area.size() << " bytes, " << args.size() << " words";
            // The failure is told by the result alone; no message goes to the diagnostics.
            EXPECT_EQ(flash.rig.log.take(), "");
        }
    }
}

// With standard output unbuffered, as a program may set it, a write that
// fails shows at once and not at the flush: the operation must see it.
TEST(PrintVariables, AWriteThatFailsUnbufferedFails)
{
    // The three forms reach different writes: entries by name, a value alone, and the listing of
    // the whole environment.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"-n", "a"}, std::vector<std::string>{}}) {
        // The statement runs in a child process, so neither the unbuffered mode nor the exchanged
        // descriptor reaches the other tests. It exits with 0 when the operation gave -1, with 1
        // when the failure went unseen and with 2 when standard output could not be redirected;
        // _Exit leaves without flushing, so no later flush can blur the outcome.
        EXPECT_EXIT(
            {
                OneCopy flash(env_list({"a=1", "b=2"}));
                std::setvbuf(stdout, nullptr, _IONBF, 0);
                if (::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO) < 0)
                    std::_Exit(2);
                std::_Exit(print_words(flash.rig.env, Words(args)) == -1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << args.size() << " words";
    }
}

// One call of fw_setenv: the seeded area, its words, and the list that must be stored afterwards.
struct SetCase {
    const char* name;
    std::string area; // empty: the default environment
    std::vector<std::string> args;
    int result;
    // 0 means that errno is not compared, as for an overflow, which has no errno of its own.
    int error;
    std::string err;
    std::string list; // the stored list afterwards; empty: flash unchanged
};
// Shown by its description in test names and failure reports.
void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries one SetCase to each run of the test below.
class SetVariable : public testing::TestWithParam<SetCase> {};

// Covers both kinds of outcome: a refused change has to leave the whole image as seeded without a
// single erase, a written one has to store the expected list under a matching checksum.
TEST_P(SetVariable, ChangesTheStoredList)
{
    const SetCase& test = GetParam();
    OneCopy flash(test.area, 0x100, 'x');
    const Words words(test.args);
    const Outcome outcome = run(flash.rig, [&] { return set_words(flash.rig.env, words); });
    EXPECT_EQ(outcome.result, test.result);
    if (test.error != 0) {
        EXPECT_EQ(outcome.error, test.error);
    }
    const std::string warning = test.area.empty() ? "Warning: Bad CRC, using default environment\n" : "";
    EXPECT_EQ(outcome.err, warning + test.err);
    EXPECT_EQ(outcome.out, "");
    if (test.list.empty()) {
        EXPECT_EQ(flash.image(), flash.seeded) << "nothing written";
        EXPECT_EQ(flash.rig.sim.calls(Op::erase), 0U);
        return;
    }
    // Only the length of the expected list is compared, because stale bytes may lie behind it. The
    // expected text includes the closing NUL, so a stored list with further entries still fails.
    EXPECT_EQ(flash.area().substr(0, test.list.size()), test.list);
    EXPECT_TRUE(flash.crc_valid());
}

// The entry is looked up together with its NUL, so that bootdelay=3 does not match the front of
// bootdelay=30. It has to be in the list: otherwise find gives npos and erase throws
// std::out_of_range.
std::string without(std::string list, const std::string& entry)
{
    list.erase(list.find(entry + '\0'), entry.size() + 1);
    return list;
}

// Inserts ahead of the list's closing NUL, its last byte: for "a=1" with its two NULs the size is
// 5, so b=2 goes in at offset 4, where an append by fw_setenv puts it. The list must not be empty.
std::string with_last(std::string list, const std::string& entry)
{
    list.insert(list.size() - 1, entry + '\0');
    return list;
}

// The list's end lies at 4 in an area of 0xFC bytes: 248 bytes remain for
// name, '=', value, NUL and closing NUL.
const std::string one_entry = env_list({"a=1"});

// For the exact fit, b takes 1 + 1 + 244 + 1 + 1 = 248 bytes, all that remain; one more v makes it
// 249. Removing a missing name is written here because the defaults were loaded for want of a
// valid copy, not because such a change needs a write. In the last case the name is found at once,
// yet the change is refused, since the entries behind it cannot be moved down when the list has no
// end.
INSTANTIATE_TEST_SUITE_P(
    Variables, SetVariable,
    testing::Values(
        SetCase{"change moves the variable to the end",
                "",
                {"bootdelay", "5"},
                0,
                0,
                "",
                with_last(without(defaults(), "bootdelay=3"), "bootdelay=5")},
        SetCase{"words are joined by single blanks",
                "",
                {"bootcmd", "bootm", "21400000"},
                0,
                0,
                "",
                with_last(without(defaults(), "bootcmd=bootm 21400000"), "bootcmd=bootm 21400000")},
        SetCase{"name alone removes", "", {"ipaddr"}, 0, 0, "", without(defaults(), "ipaddr=192.168.0.188")},
        SetCase{"removing the last entry", env_list({"a=1", "b=2"}), {"b"}, 0, 0, "", env_list({"a=1"})},
        SetCase{"removing the only entry", env_list({"a=1"}), {"a"}, 0, 0, "", std::string(2, '\0')},
        SetCase{"removing a missing name still writes", "", {"nothing"}, 0, 0, "", defaults()},
        SetCase{"duplicate name: the first goes, the new one comes last",
                env_list({"a=1", "b=2", "a=3"}),
                {"a", "9"},
                0,
                0,
                "",
                env_list({"b=2", "a=3", "a=9"})},
        SetCase{"value with equals sign", one_entry, {"b", "x=y"}, 0, 0, "", env_list({"a=1", "b=x=y"})},
        SetCase{"empty word gives an empty value", one_entry, {"b", ""}, 0, 0, "", env_list({"a=1", "b="})},
        SetCase{"serial# once while it is missing",
                one_entry,
                {"serial#", "42"},
                0,
                0,
                "",
                env_list({"a=1", "serial#=42"})},
        SetCase{"serial# cannot change",
                env_list({"serial#=42"}),
                {"serial#", "43"},
                -1,
                EROFS,
                "Can't overwrite \"serial#\"\n",
                ""},
        SetCase{
            "serial# cannot go", env_list({"serial#=42"}), {"serial#"}, -1, EROFS, "Can't overwrite \"serial#\"\n", ""},
        // What a restored listing does on the board it was saved on.
        SetCase{"serial# set to the value it holds is no change",
                env_list({"serial#=42", "a=1"}),
                {"serial#", "42"},
                0,
                0,
                "",
                env_list({"a=1", "serial#=42"})},
        SetCase{"serial# set to a longer value is a change",
                env_list({"serial#=42"}),
                {"serial#", "420"},
                -1,
                EROFS,
                "Can't overwrite \"serial#\"\n",
                ""},
        SetCase{"a name with an equals sign",
                one_entry,
                {"a=b", "c"},
                -1,
                EINVAL,
                "Error: variable name \"a=b\" must not contain '='\n",
                ""},
        SetCase{"serial# is out of reach of a name with an equals sign",
                env_list({"serial#=42"}),
                {"serial#=", "x"},
                -1,
                EINVAL,
                "Error: variable name \"serial#=\" must not contain '='\n",
                ""},
        SetCase{"empty name", one_entry, {"", "x"}, -1, EINVAL, "Error: empty variable name\n", ""},
        SetCase{"empty name alone", env_list({"=x"}), {""}, -1, EINVAL, "Error: empty variable name\n", ""},
        SetCase{"exact fit",
                one_entry,
                {"b", std::string(244, 'v')},
                0,
                0,
                "",
                env_list({"a=1", "b=" + std::string(244, 'v')})},
        SetCase{"one byte too many",
                one_entry,
                {"b", std::string(245, 'v')},
                -1,
                0,
                "Error: environment overflow, \"b\" deleted\n"
                "Nothing was written: the entry of \"b\" needs 1 byte more than are free\n",
                ""},
        // With a=1 removed the whole area is free: 264 bytes needed, 252 there.
        SetCase{"overflow keeps the old value",
                one_entry,
                {"a", std::string(260, 'v')},
                -1,
                0,
                "Error: environment overflow, \"a\" deleted\n"
                "Nothing was written: the entry of \"a\" needs 12 bytes more than are free\n",
                ""},
        SetCase{"appends where the walk ends, not behind stale bytes",
                std::string("\0stale=1\0\0", 10),
                {"a", "1"},
                0,
                0,
                "",
                env_list({"a=1"})},
        SetCase{"not terminated",
                std::string("a=1\0", 4),
                {"b", "1"},
                -1,
                EINVAL,
                "## Error: environment not terminated\n",
                ""},
        SetCase{"not terminated behind the removed entry",
                std::string("a=1\0", 4) + "b=2",
                {"a"},
                -1,
                EINVAL,
                "## Error: environment not terminated\n",
                ""}),
    env_test::CaseName());

TEST(SetVariable, WriteFailureIsReported)
{
    OneCopy flash(one_entry);
    // The erase fails before new data is written. The flash layer names the device and the error,
    // set_variables adds its own line, and errno must still hold EIO when the call returns.
    flash.rig.sim.inject({Op::erase, EIO});
    const Words words({"b", "2"});
    const Outcome outcome = run(flash.rig, [&] { return set_words(flash.rig.env, words); });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.error, EIO);
    EXPECT_EQ(outcome.err, "MTD erase error on /dev/mtd0: Input/output error\nError: can't write fw_env to flash\n");
}

TEST(SetVariable, TwoNandCopiesAlternate)
{
    env_test::Rig rig("/dev/mtd0 0 800 800\n/dev/mtd1 0 800 800\n");
    for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
        rig.sim.add_device(path, flash_sim::nand(0x4000, 0x800, 0x200));
    // Only the first device holds a valid copy, with its flag at 255. The writes then go to
    // /dev/mtd1 with flag 0, to /dev/mtd0 with 1 and to /dev/mtd1 with 2, so the copy in use is
    // not the one being written.
    rig.sim.seed("/dev/mtd0", 0, make_image(0x800, env_list({"a=old"}), 255));
    for (const char* value : {"1", "2", "3"}) {
        // Reading the value back after each write checks that loading picks the newest copy, also
        // right after the wrap, where 0 has to count as newer than 255.
        ASSERT_EQ(set_words(rig.env, Words({"a", value})), 0);
        EXPECT_EQ(fwenv::get_variable(rig.env, "a"), value);
    }
    // 255 wrapped to 0 with the first write, then 1 and 2 on alternate copies.
    EXPECT_EQ(rig.sim.contents("/dev/mtd0", 4, 1), std::vector<std::uint8_t>{1});
    // The flag is the byte at offset 4, right behind the checksum.
    EXPECT_EQ(rig.sim.contents("/dev/mtd1", 4, 1), std::vector<std::uint8_t>{2});
}

TEST(SetVariables, AllChangesInOneWrite)
{
    OneCopy flash("");
    // bootdelay is named twice: the first change replaces the default 3 by 0 at the list's end,
    // the last one removes that entry again and appends 1 behind new. The doubled blank has to
    // survive, since values given here are not joined from words.
    const std::vector<fwenv::VariableChange> changes = {
        {"bootdelay", "0"}, {"ipaddr", std::nullopt}, {"new", "value with  two blanks"}, {"bootdelay", "1"}};
    const Outcome outcome = run(flash.rig, [&] { return fwenv::set_variables(flash.rig.env, changes).result; });
    EXPECT_EQ(outcome.result, 0);
    // One erase for four changes shows that the batch is written once and not change by change.
    EXPECT_EQ(flash.rig.sim.calls(Op::erase), 1U);
    const std::string expected = with_last(
        with_last(without(without(defaults(), "bootdelay=3"), "ipaddr=192.168.0.188"), "new=value with  two blanks"),
        "bootdelay=1");
    EXPECT_EQ(flash.area().substr(0, expected.size()), expected);
}

TEST(SetVariables, OneRefusedChangeWritesNothing)
{
    OneCopy flash(env_list({"serial#=42", "a=1"}));
    // The change of a is acceptable by itself and comes first, so the comparison with the seeded
    // image shows that it was not stored ahead of the refusal.
    const std::vector<fwenv::VariableChange> changes = {{"a", "2"}, {"serial#", "43"}, {"b", "3"}};
    const Outcome outcome = run(flash.rig, [&] { return fwenv::set_variables(flash.rig.env, changes).result; });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.error, EROFS);
    EXPECT_EQ(outcome.err, "Can't overwrite \"serial#\"\n");
    EXPECT_EQ(flash.image(), flash.seeded);
}

// Changes that leave the loaded copy as it was read erase and write
// nothing, on one copy and on two; the default environment, loaded for
// want of a valid copy, is written as it always was.
TEST(SetVariables, ChangesThatChangeNothingWriteNothing)
{
    const std::string list = env_list({"a=1", "b=two words", "x=1"});
    // Each change moves its entry to the end: a, b, x becomes b, x, a, then x, a, b, then a, b, x
    // again, the bytes that were read. Setting a alone stops at b, x, a, which differs and is
    // written.
    const std::vector<fwenv::VariableChange> in_list_order = {{"a", "1"}, {"b", "two words"}, {"x", "1"}};
    const struct {
        const char* name;
        std::vector<fwenv::VariableChange> changes;
        bool valid; // false: no copy is valid, the default environment is loaded
        bool writes;
    } cases[] = {
        {"removing a name that is not there", {{"NOSUCHVAR", std::nullopt}}, true, false},
        {"the last variable set to its value", {{"x", "1"}}, true, false},
        {"every variable set to its value in list order", in_list_order, true, false},
        {"a variable set to its value moves to the end", {{"a", "1"}}, true, true},
        {"a new value", {{"x", "2"}}, true, true},
        {"the default environment", {{"NOSUCHVAR", std::nullopt}}, false, true},
    };
    for (const auto& c : cases) {
        for (const bool two_copies : {false, true}) {
            const std::string what = std::string(c.name) + (two_copies ? ", two copies" : ", one copy");
            env_test::Rig rig(two_copies ? "/dev/mtd0 0 100 1000\n/dev/mtd1 0 100 1000\n" : "/dev/mtd0 0 100 1000\n");
            for (const char* path : {"/dev/mtd0", "/dev/mtd1"}) {
                // Both devices exist in either layout; with one copy the configuration does not
                // mention the second.
                rig.sim.add_device(path, flash_sim::nor(0x1000, 0x1000));
                // With two copies both carry the same flag; a single copy has none, which makes
                // its variable area one byte longer.
                const std::optional<std::uint8_t> flag = two_copies ? std::optional<std::uint8_t>(1) : std::nullopt;
                // A case that is not valid gets a wrong checksum in every copy, so the defaults
                // are loaded although a readable list is stored. The padding of 'x' lets the
                // comparison cover the bytes behind the list as well.
                rig.sim.seed(path, 0, make_image(0x100, list, flag, !c.valid, 'x'));
            }
            const std::vector<std::uint8_t> before = rig.sim.contents("/dev/mtd0", 0, 0x1000);
            rig.sim.reset_counters();
            const Outcome outcome = run(rig, [&] { return fwenv::set_variables(rig.env, c.changes).result; });
            EXPECT_EQ(outcome.result, 0) << what;
            EXPECT_EQ(outcome.err, c.valid ? "" : "Warning: Bad CRC, using default environment\n") << what;
            // Erases and writes are added up, so a write without an erase would be noticed too.
            const unsigned flash_calls = rig.sim.calls(Op::erase) + rig.sim.calls(Op::write);
            if (c.writes) {
                EXPECT_NE(flash_calls, 0U) << what;
                continue;
            }
            EXPECT_EQ(flash_calls, 0U) << what;
            EXPECT_EQ(rig.sim.contents("/dev/mtd0", 0, 0x1000), before) << what;
            EXPECT_EQ(rig.sim.open_descriptors(), 0U) << what;
        }
    }
}

// Without a write the devices read are still closed as a write closes them:
// a close that fails fails the change.
TEST(SetVariables, AFailingCloseFailsAChangeThatWritesNothing)
{
    OneCopy flash(one_entry);
    flash.rig.sim.inject({Op::close, EIO});
    // Sets a to the value it holds, so the area stays as read and set_variables takes the path
    // that just releases the lock. The close error on that path becomes the result, without the
    // message about writing to flash.
    const fwenv::VariableChange change{"a", "1"};
    const Outcome outcome = run(flash.rig, [&] { return fwenv::set_variables(flash.rig.env, {&change, 1}).result; });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.err, "I/O error on /dev/mtd0: " + env_test::error_text(EIO) + "\n");
    EXPECT_EQ(flash.rig.sim.calls(Op::erase) + flash.rig.sim.calls(Op::write), 0U);
}

// Names are judged before the environment is loaded: a batch with one
// name that no entry can hold opens no device.
TEST(SetVariables, ANameNoEntryCanHoldLoadsNothing)
{
    OneCopy flash(one_entry);
    // The name with '=' comes second and belongs to a removal: every name is checked ahead of
    // loading, whatever its change does, and a good first change does not get the device opened.
    const std::vector<fwenv::VariableChange> changes = {{"b", "2"}, {"c=d", std::nullopt}};
    const Outcome outcome = run(flash.rig, [&] { return fwenv::set_variables(flash.rig.env, changes).result; });
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.error, EINVAL);
    EXPECT_EQ(outcome.err, "Error: variable name \"c=d\" must not contain '='\n");
    EXPECT_EQ(flash.rig.sim.calls(Op::open), 0U);
}

// Changes on the default environment or on a list of no variable: serial#
// and ethaddr are first set as loaded (ethaddr unless a change names it),
// serial# stays protected, and a base that gives the loaded list back
// writes nothing.
TEST(SetVariables, OnAnotherBase)
{
    using fwenv::ChangeBase;
    const std::string mac = "ethaddr=02:00:00:00:00:01";
    // Two entries of serial#: the first is the one in use.
    const std::string board = env_list({"a=1", "serial#=42", "b=2", mac, "serial#=43", "c=3"});
    // The default ethaddr gives way to the loaded one, and both kept entries are set behind the
    // defaults in the order of the loaded list, serial# first.
    const std::string board_defaults =
        with_last(with_last(without(defaults(), "ethaddr=00:00:00:00:00:00"), "serial#=42"), mac);
    const std::string overwrite = "Can't overwrite \"serial#\"\n";
    // Greater than any index these cases can report, so a value of refused that was left alone is
    // told apart from a real one.
    constexpr std::size_t none = 99;
    // Every default variable removed and a=1 set: a's list again, with the
    // defaults' bytes behind it.
    std::vector<fwenv::VariableChange> only_a;
    // Steps from entry to entry up to the closing NUL and takes the text before '=' as the name:
    // bootargs has its '=' at 8 and its NUL at 9, so the next entry begins at 10.
    for (std::size_t at = 0; defaults()[at] != '\0'; at = defaults().find('\0', at) + 1)
        only_a.push_back({defaults().substr(at, defaults().find('=', at) - at), std::nullopt});
    only_a.push_back({"a", "1"});
    // The reported index counts the case's own changes, not the kept entries set ahead of them.
    // For another serial# on the emptied base, serial# and ethaddr are applied as 0 and 1, x as 2
    // and the refused change as 3, which is reported as 3 - 2 = 1. Where the loaded list comes
    // back, serial# is first set at the front and then moved behind a by its own change, so the
    // order ends up as loaded.
    const struct {
        const char* name;
        std::string area; // empty: an erased device, the default environment
        ChangeBase base;
        std::vector<fwenv::VariableChange> changes;
        int result;
        std::string err;
        std::size_t refused; // the refused change's index, none on success
        std::string list;    // the stored list afterwards; empty: flash unchanged
    } cases[] = {
        {"emptied: the changes behind serial# and ethaddr",
         board,
         ChangeBase::emptied,
         {{"x", "1"}, {"b", "5"}},
         0,
         "",
         none,
         env_list({"serial#=42", mac, "x=1", "b=5"})},
        {"emptied: a change names ethaddr",
         board,
         ChangeBase::emptied,
         {{"ethaddr", "02:00:00:00:00:02"}, {"x", "1"}},
         0,
         "",
         none,
         env_list({"serial#=42", "ethaddr=02:00:00:00:00:02", "x=1"})},
        {"emptied: ethaddr removed",
         board,
         ChangeBase::emptied,
         {{"ethaddr", std::nullopt}, {"x", "1"}},
         0,
         "",
         none,
         env_list({"serial#=42", "x=1"})},
        {"emptied: serial# in its place among the changes",
         board,
         ChangeBase::emptied,
         {{"x", "1"}, {"serial#", "42"}},
         0,
         "",
         none,
         env_list({mac, "x=1", "serial#=42"})},
        {"emptied: another serial#", board, ChangeBase::emptied, {{"x", "1"}, {"serial#", "44"}}, -1, overwrite, 1, ""},
        {"emptied: serial# removed", board, ChangeBase::emptied, {{"serial#", std::nullopt}}, -1, overwrite, 0, ""},
        {"emptied: the loaded list once more",
         env_list({"a=1", "serial#=42", "b=2"}),
         ChangeBase::emptied,
         {{"a", "1"}, {"serial#", "42"}, {"b", "2"}},
         0,
         "",
         none,
         ""},
        {"defaults: serial# and ethaddr behind them", board, ChangeBase::defaults, {}, 0, "", none, board_defaults},
        {"defaults: a change on top",
         board,
         ChangeBase::defaults,
         {{"bootdelay", "9"}},
         0,
         "",
         none,
         with_last(without(board_defaults, "bootdelay=3"), "bootdelay=9")},
        {"defaults: another serial# on top", board, ChangeBase::defaults, {{"serial#", "44"}}, -1, overwrite, 0, ""},
        {"defaults: the defaults once more", board_defaults, ChangeBase::defaults, {}, 0, "", none, ""},
        {"defaults: changes that give the loaded list back", one_entry, ChangeBase::defaults, only_a, 0, "", none, ""},
        {"defaults of the default environment",
         "",
         ChangeBase::defaults,
         {},
         0,
         "Warning: Bad CRC, using default environment\n",
         none,
         with_last(without(defaults(), "ethaddr=00:00:00:00:00:00"), "ethaddr=00:00:00:00:00:00")},
        {"defaults without room for ethaddr",
         env_list({"ethaddr=" + std::string(40, 'e')}),
         ChangeBase::defaults,
         {{"x", "1"}},
         -1,
         "Error: environment overflow, \"ethaddr\" deleted\nNothing was written: the entry of \"ethaddr\" needs 3 "
         "bytes more than are free\n",
         1,
         ""},
    };
    for (const auto& c : cases) {
        // The smaller image has 224 bytes for variables. The defaults without ethaddr end at
        // offset 177 and leave 47, while the loaded ethaddr needs 8 + 40 + 2 = 50, hence the 3
        // bytes in the message. As the kept entry is refused and not a change, refused gets
        // changes.size(), here 1. The name is compared as text through string_view, not by its
        // pointer.
        OneCopy flash(c.area, c.name == std::string_view("defaults without room for ethaddr") ? 0xE4 : 0x100, 'x');
        std::size_t refused = none;
        const Outcome outcome =
            run(flash.rig, [&] { return fwenv::set_variables(flash.rig.env, c.changes, &refused, c.base).result; });
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
        if (c.result != 0) {
            // An overflow leaves errno as run set it, at 0; overwriting serial# sets EROFS.
            EXPECT_EQ(outcome.error, c.err == overwrite ? EROFS : 0) << c.name;
        }
        if (c.list.empty()) {
            EXPECT_EQ(flash.image(), flash.seeded) << c.name << ": nothing written";
            EXPECT_EQ(flash.rig.sim.calls(Op::erase), 0U) << c.name;
            continue;
        }
        // The expected list ends with its closing NUL, so entries of the old list that stayed in
        // use behind it would fail the comparison; the bytes further back are not looked at.
        EXPECT_EQ(flash.area().substr(0, c.list.size()), c.list) << c.name;
        EXPECT_TRUE(flash.crc_valid()) << c.name;
    }
}

} // namespace
