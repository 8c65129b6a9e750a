// fw_setenv --batch and the listing fw_printenv saves, run as built on an
// image file holding one copy: a batch is its lines applied in order, in
// either form, and a saved listing restores what it lists.
#include "firmware_env/entries.h"
#include "firmware_env/image_layout.h"
#include "tests/support/env_test_support.h"
#include "tests/support/hex.h"
#include "tests/support/sequential_changes.h"
#include "tests/support/tool_process.h"

#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using test_support::read_file;

struct Result {
    int status;
    std::string out;
    std::string err;
};

const std::string refused_line = ": refused; no change of the batch is written\n";

// The environment in image files of one erase block each, NOR or NAND:
// env.img for one copy, env1.img beside it for two.
class ImageFiles {
public:
    explicit ImageFiles(std::uint32_t size = 0x100, const char* type = "nor", int copies = 1)
        : size_(size), type_(type), copies_(copies)
    {
        const std::string geometry = " 0 " + test_support::hex(size) + " " + test_support::hex(size) + "\n";
        dir_.write("fw_env.config", copies == 1 ? "env.img" + geometry : "env.img" + geometry + "env1.img" + geometry);
    }

    std::size_t area_size() const { return size_ - fwenv::image_header_size(copies_); }

    // Stores area, padded with pad to the variable area's size, with a
    // valid CRC; with two copies in both, the first one current.
    void store(std::string_view area, char pad = '\0') const
    {
        const auto write = [&](const char* file, std::optional<std::uint8_t> flag) {
            const std::vector<std::uint8_t> image =
                env_test::make_image(size_, area, flag, false, static_cast<std::uint8_t>(pad));
            dir_.write(file, {reinterpret_cast<const char*>(image.data()), image.size()});
        };
        if (copies_ == 1) {
            write("env.img", std::nullopt);
            return;
        }
        write("env.img", fwenv::flag_active_value);
        write("env1.img", fwenv::flag_obsolete_value);
    }

    // Every byte of the image files.
    std::string image() const
    {
        return read_file(dir_.path() / "env.img") + (copies_ == 1 ? "" : read_file(dir_.path() / "env1.img"));
    }

    // The variable area of one copy, or nothing when its CRC is not valid.
    std::optional<std::string> area() const
    {
        const std::string bytes = image();
        const std::span<const std::uint8_t> image_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                        bytes.size());
        if (copies_ != 1 || bytes.size() != size_ || !fwenv::crc_is_valid(image_bytes, fwenv::image_header_size(1)))
            return std::nullopt;
        return bytes.substr(fwenv::image_header_size(1));
    }

    // Starts a tool on the images; finish() waits for it.
    pid_t start(const char* tool, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--config=fw_env.config", std::string("--image=") + type_});
        const test_support::ToolRun run{TOOL_EMULATOR,
                                        tool == std::string("fw_printenv") ? FW_PRINTENV_PATH : FW_SETENV_PATH,
                                        std::move(args), dir_.path()};
        return test_support::start_tool(run);
    }
    Result finish(pid_t child) const
    {
        const int status = test_support::wait_tool(child);
        return {status, read_file(dir_.path() / "stdout"), read_file(dir_.path() / "stderr")};
    }
    Result run(const char* tool, std::vector<std::string> args) const { return finish(start(tool, std::move(args))); }

    // fw_setenv --batch over lines, saved as the file named file.
    Result batch(const std::string& lines, const std::string& file = "batch") const
    {
        dir_.write(file, lines);
        return run("fw_setenv", {"--batch=" + file});
    }

    const env_test::TempDir& dir() const { return dir_; }

private:
    std::uint32_t size_;
    const char* type_;
    int copies_;
    env_test::TempDir dir_;
};

// The list at the start of an area, through its closing NUL.
std::string list_of(const std::string& area)
{
    const fwenv::WalkStep end = fwenv::walk_entries({reinterpret_cast<const std::uint8_t*>(area.data()), area.size()},
                                                    [](const fwenv::Entry&) { return false; });
    const auto* list_end = std::get_if<fwenv::ListEnd>(&end);
    return list_end ? area.substr(0, list_end->position + 1) : "(not terminated)";
}

struct BatchCase {
    const char* name;
    std::string area; // the list stored before
    std::string lines;
    int status;
    std::string expected; // the list afterwards, or the messages of a refusal
};
// Shown by its description in test names and failure reports.
void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchLines : public testing::TestWithParam<BatchCase> {};

// Each case's lines go to one image of 256 bytes: the changed list, or the
// refusal's messages with the image untouched.
TEST_P(BatchLines, AreAppliedInOrder)
{
    const BatchCase& c = GetParam();
    const ImageFiles flash;
    flash.store(c.area);
    const std::string before = flash.image();
    const Result result = flash.batch(c.lines);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    if (c.status != 0) {
        EXPECT_EQ(result.err, c.expected);
        EXPECT_TRUE(flash.image() == before) << "nothing written";
        return;
    }
    EXPECT_EQ(result.err, "");
    const std::optional<std::string> area = flash.area();
    ASSERT_TRUE(area) << "a valid copy written";
    EXPECT_EQ(list_of(*area), c.expected);
}

using env_test::env_list;

// The messages of a batch refused at line for the entry of name, missing
// bytes too long.
std::string overflow_at(const std::string& name, const std::string& missing, unsigned line)
{
    return "Error: environment overflow, \"" + name + "\" deleted\nNothing was written: the entry of \"" + name +
           "\" needs " + missing + " more than are free\nfw_setenv: batch:" + std::to_string(line) + refused_line;
}

const std::string bootcmd_40 = "bootcmd=" + std::string(40, 'c');
const std::string filler = "f=" + std::string(170, 'f');
const std::string big_40 = std::string(40, 'b');

INSTANTIATE_TEST_SUITE_P(
    Order, BatchLines,
    testing::Values(
        // The new bootcmd is short, so big fits before bootcmd goes: applying
        // bootcmd's last line first would not leave room for big.
        BatchCase{"room made by an earlier line", env_list({filler, bootcmd_40}),
                  "bootcmd x\nbig " + big_40 + "\nbootcmd\n", 0, env_list({filler, "big=" + big_40})},
        // Each line finds the first entry of x: the second removes x=old2.
        BatchCase{"each line takes the first entry of a duplicated name", env_list({"x=old1", "y=1", "x=old2"}),
                  "x new\nx\n", 0, env_list({"y=1", "x=new"})},
        BatchCase{"serial# set by one line cannot change at the next", env_list({"a=1"}), "serial# 1\nserial# 2\n", 1,
                  "Can't overwrite \"serial#\"\nfw_setenv: batch:2" + refused_line},
        BatchCase{"serial# set by one line may be set to the same value", env_list({"a=1"}), "serial# 1\nserial#=1\n",
                  0, env_list({"a=1", "serial#=1"})},
        BatchCase{"a name given twice ends with its last value", env_list({"a=1", "b=2"}), "a 3\nb\na 4\n", 0,
                  env_list({"a=4"})},
        // b's entry needs 249 of the 248 bytes free behind a=1: that the next
        // line removes it again comes too late.
        BatchCase{"overflow at a step the last line would undo", env_list({"a=1"}),
                  "b " + std::string(245, 'v') + "\nb\n", 1, overflow_at("b", "1 byte", 1)}),
    env_test::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    ListingForm, BatchLines,
    testing::Values(BatchCase{"blanks and = inside a value", env_list({"k=1"}), "a=x  y = z=\nb= lead\tand tab \n", 0,
                              env_list({"k=1", "a=x  y = z=", "b= lead\tand tab "})},
                    BatchCase{"empty values and blanks only are values", env_list({"a=1", "k=1"}), "a=\nb=   \n", 0,
                              env_list({"k=1", "a=", "b=   "})},
                    BatchCase{"the blank form keeps its meaning", env_list({"a=1", "b=2", "c=3"}),
                              "a x=y\nb \t\nc\nd\tz\n", 0, env_list({"a=x=y", "d=z"})},
                    BatchCase{"CR LF line ends, a CR inside a value kept", env_list({"k=1"}),
                              "a=1 \r\nb 2\r\nc=x\ry\r\n", 0, env_list({"k=1", "a=1 ", "b=2", "c=x\ry"})},
                    BatchCase{"a byte-order mark at the start is skipped", env_list({"k=1"}),
                              "\xEF\xBB\xBF"
                              "a=1\n",
                              0, env_list({"k=1", "a=1"})},
                    // Only where an editor puts it: on a later line it begins the name.
                    BatchCase{"a byte-order mark on a later line is part of the name", env_list({"k=1"}),
                              "\xEF\xBB\xBF"
                              "a=1\n\xEF\xBB\xBF"
                              "b=2\n",
                              0,
                              env_list({"k=1", "a=1",
                                        "\xEF\xBB\xBF"
                                        "b=2"})},
                    BatchCase{"comments and blank lines in both forms", env_list({"k=1"}),
                              "# a=1\n\n \t\nb=2\n#b 3\nc 4\n", 0, env_list({"k=1", "b=2", "c=4"})},
                    BatchCase{"an empty name is refused at its line", env_list({"k=1"}), "# header\r\na=1\r\n=2\r\n", 1,
                              "Error: empty variable name\nfw_setenv: batch:3" + refused_line},
                    BatchCase{"a line beginning with a blank is refused at its line", env_list({"k=1"}),
                              "a=1\n\n b=2\n", 1,
                              "fw_setenv: batch:3: line begins with a blank or tab instead of a variable name\n"},
                    BatchCase{"an overflow is refused at its line", env_list({"k=1"}),
                              "a=1\n# the long one\nb=" + std::string(250, 'v') + "\nc=3\n", 1,
                              overflow_at("b", "10 bytes", 3)}),
    env_test::CaseName{});

// What the batch file itself can be: each a refusal naming it, nothing
// written.
TEST(BatchFile, ProblemsNameTheFile)
{
    const ImageFiles flash;
    flash.store(env_list({"k=1"}));
    const std::string before = flash.image();
    std::filesystem::create_directory(flash.dir().path() / "adir");
    EXPECT_EQ(flash.run("fw_setenv", {"--batch=adir"}).err, "fw_setenv: adir: is a directory\n");
    EXPECT_EQ(flash.run("fw_setenv", {"--batch=no\x01here"}).err,
              "fw_setenv: no\\x01here: No such file or directory\n");
    EXPECT_EQ(flash.batch("a 1\n\x7F=2\x01\n=3\n", "odd\tname").err,
              "Error: empty variable name\nfw_setenv: odd\\x09name:3" + refused_line);
    EXPECT_TRUE(flash.image() == before);
}

// A listing saved with its standard error holds the tools' messages, and a
// shell user writes NAME = VALUE and export NAME=VALUE: each line is
// refused with its file and line, in --batch and --replace alike, and
// nothing of the file is written. With -0 only an entry beginning with a
// message is refused: there a name may hold blanks.
TEST(BatchFile, MessagesAndShellHabitsAreRefused)
{
    using namespace std::string_literals;
    const std::string message = "this is a message of fw_printenv, not a variable: save with 2>/dev/null or without "
                                "2>&1";
    const struct {
        const char* name;
        std::string line; // the second line, after a=1
        std::string problem;
    } cases[] = {
        {"the warning of the default environment", "Warning: Bad CRC, using default environment", message},
        {"a warning of flags", "Warning: e.img at 0x0 and e1.img at 0x0: the flags 2 and 1 are NAND counters", message},
        {"an error", "## Error: \"x\" not defined", message},
        {"a line of fw_printenv", "fw_printenv: cannot save \"a b\" as a line: its name holds a blank", message},
        {"a line of fw_setenv", "fw_setenv: SIGINT held until the change was complete: the change is in effect",
         message},
        {"NAME = VALUE", "bootdelay = 3",
         "\"bootdelay = 3\" would set \"bootdelay\" to \"= 3\"; the form meant is bootdelay=3"},
        {"NAME = VALUE with tabs", "bootdelay\t=\t3",
         "\"bootdelay\\x09=\\x093\" would set \"bootdelay\" to \"=\\x093\"; the form meant is bootdelay=3"},
        {"NAME = an empty value",
         "bootargs = ", "\"bootargs = \" would set \"bootargs\" to \"= \"; the form meant is bootargs="},
        {"export NAME=VALUE", "export ipaddr=10.0.0.2",
         "\"export ipaddr=10.0.0.2\" would set \"export\" to \"ipaddr=10.0.0.2\"; the form meant is "
         "ipaddr=10.0.0.2"},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--batch=saved.env", "--replace=saved.env"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + option);
            const ImageFiles flash;
            flash.store(env_list({"k=1"}));
            const std::string before = flash.image();
            flash.dir().write("saved.env", "a=1\n" + c.line + "\nb=2\n");
            const Result result = flash.run("fw_setenv", {option});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "fw_setenv: saved.env:2: " + c.problem + "\n");
            EXPECT_TRUE(flash.image() == before) << "nothing written";
        }
    }
    // Blanks around '=' in the listing's form, and export with no '=' in
    // its value, are values as ever.
    const ImageFiles flash;
    flash.store(env_list({"k=1"}));
    EXPECT_EQ(flash.batch("a=  = 1\nexport PATH\nb =c\n").err, "");
    EXPECT_EQ(list_of(*flash.area()), env_list({"k=1", "a=  = 1", "export=PATH", "b==c"}));

    const ImageFiles nul_ended;
    nul_ended.store(env_list({"k=1"}));
    const std::string before = nul_ended.image();
    nul_ended.dir().write("saved.env", "a=1\0Warning: Bad CRC, using default environment\nbootargs=\0"s);
    const Result glued = nul_ended.run("fw_setenv", {"-0", "--replace=saved.env"});
    EXPECT_EQ(glued.err, "fw_setenv: saved.env:2: " + message + "\n");
    EXPECT_TRUE(nul_ended.image() == before) << "nothing written";
    nul_ended.dir().write("saved.env", "a = 1\0export b=2\0"s);
    EXPECT_EQ(nul_ended.run("fw_setenv", {"-0", "--batch=saved.env"}).err, "");
    EXPECT_EQ(list_of(*nul_ended.area()), env_list({"k=1", "a = 1", "export b=2"}));
}

// Lines of a few names that collide (prefixes of each other, serial#), in
// both forms, with removals, values long enough to overflow at some step,
// comments, blank lines and CR LF ends between them.
struct RandomBatch {
    std::string lines;
    std::vector<fwenv::VariableChange> changes;
    std::vector<unsigned> line_of; // the line of each change
};

std::string random_text(std::mt19937& random, std::size_t length, std::string_view letters)
{
    std::string text(length, ' ');
    for (char& c : text)
        c = letters[random() % letters.size()];
    return text;
}

std::size_t random_length(std::mt19937& random)
{
    return random() % 6 == 0 ? 40 + random() % 120 : random() % 10;
}

const std::vector<std::string> batch_names = {"a", "ab", "b", "serial#"};

RandomBatch random_batch(std::mt19937& random)
{
    RandomBatch batch;
    unsigned line = 0;
    const auto add_line = [&](const std::string& text) {
        batch.lines += text + (random() % 4 == 0 ? "\r\n" : "\n");
        ++line;
    };
    const std::size_t count = 1 + random() % 8;
    while (batch.changes.size() < count) {
        if (random() % 6 == 0) {
            add_line(random() % 2 == 0 ? "# a=1" : " \t");
            continue;
        }
        fwenv::VariableChange change{batch_names[random() % batch_names.size()], std::nullopt};
        std::string text = change.name;
        if (random() % 4 != 0) {
            change.value = random_text(random, random_length(random), "ab= x");
            // The blank form holds no value of blanks only: that line would
            // remove the variable; nor one beginning with "= ", which is
            // refused as the shell's NAME = VALUE.
            const bool blank_form = change.value->find_first_not_of(' ') != std::string::npos &&
                                    !change.value->starts_with("= ") && random() % 2 == 0;
            text += (blank_form ? (random() % 2 == 0 ? " " : "\t") : "=") + *change.value;
        } else if (random() % 2 == 0) {
            text += " \t";
        }
        add_line(text);
        batch.changes.push_back(std::move(change));
        batch.line_of.push_back(line);
    }
    return batch;
}

// A variable area with entries of the same names (some twice, serial# now
// and then) among others, and bytes behind the list's end.
std::string random_area(std::mt19937& random, std::size_t size)
{
    std::string list;
    const std::size_t entries = random() % 8;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t pick = random() % (batch_names.size() + 2);
        std::string entry = pick < batch_names.size()    ? batch_names[pick]
                            : pick == batch_names.size() ? "c"
                                                         : "noequals";
        if (entry != "noequals")
            entry += "=" + random_text(random, random_length(random) / 2, "ab= x");
        if (list.size() + entry.size() + 2 > size / 2)
            break;
        list += entry + '\0';
    }
    list += '\0';
    return list + random_text(random, size - list.size(), std::string("pq\0", 3));
}

// Randomized cases run four at a time, each in a directory of its own, so
// that they take seconds under an emulator too.
constexpr std::size_t lanes = 4;

// The tool against the lines given as separate changes in order, by the
// plain reference that refuses the whole batch where one step is refused:
// the same area byte for byte, or the same refusal at the same line with
// nothing written.
TEST(BatchLines, MatchTheLinesAppliedOneByOne)
{
    struct Case {
        RandomBatch batch;
        std::string before; // the image
        bool applied = false;
        std::vector<std::uint8_t> expected; // the area the reference left
        std::size_t refused_change = 0;
        std::string messages;
        pid_t child = -1;
    };
    const std::array<ImageFiles, lanes> flashes;
    int refused = 0;
    constexpr unsigned cases = 200;
    for (unsigned first = 0; first < cases; first += lanes) {
        std::array<Case, lanes> running;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            std::mt19937 random(first + lane);
            Case& c = running[lane];
            const ImageFiles& flash = flashes[lane];
            const std::string area = random_area(random, flash.area_size());
            c.batch = random_batch(random);
            flash.store(area);
            c.before = flash.image();
            env_test::MessageLog log;
            c.expected.assign(area.begin(), area.end());
            c.applied = test_support::apply_sequentially(log, c.expected, c.batch.changes, &c.refused_change);
            c.messages = log.take();
            flash.dir().write("batch", c.batch.lines);
            c.child = flash.start("fw_setenv", {"--batch=batch"});
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const Case& c = running[lane];
            const ImageFiles& flash = flashes[lane];
            const Result result = flash.finish(c.child);
            SCOPED_TRACE("seed " + std::to_string(first + lane));
            if (c.applied) {
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(flash.area(), std::string(c.expected.begin(), c.expected.end()));
            } else {
                ++refused;
                EXPECT_EQ(result.err, c.messages + "fw_setenv: batch:" +
                                          std::to_string(c.batch.line_of[c.refused_change]) + refused_line);
                EXPECT_EQ(result.status, 1);
                EXPECT_TRUE(flash.image() == c.before) << "nothing written";
            }
        }
        if (HasFailure())
            return;
    }
    // Both outcomes are common enough to have been compared at length.
    EXPECT_GT(refused, static_cast<int>(cases / 6));
    EXPECT_LT(refused, static_cast<int>(cases * 5 / 6));
}

struct ListingCase {
    const char* name;
    std::string entry; // the entry no line carries back, between a=1 and b=2
    std::string err;
};
// Shown by its description in test names and failure reports.
void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavedListing : public testing::TestWithParam<ListingCase> {};

// The listing leaves out, and reports, an entry that no line would set back
// as it is, prints the rest and fails; -n prints the value.
TEST_P(SavedListing, ReportsWhatNoLineCarriesBack)
{
    const ListingCase& c = GetParam();
    const ImageFiles flash;
    flash.store(env_list({"a=1", c.entry, "b=2"}));
    const Result listing = flash.run("fw_printenv", {});
    EXPECT_EQ(listing.out, "a=1\nb=2\n");
    EXPECT_EQ(listing.err, "fw_printenv: " + c.err + "\n");
    EXPECT_EQ(listing.status, 1);
    const std::optional<std::string_view> name = fwenv::entry_key(c.entry);
    if (!name)
        return;
    const Result value = flash.run("fw_printenv", {"-n", std::string(*name)});
    EXPECT_EQ(value.out, c.entry.substr(name->size() + 1) + "\n");
    EXPECT_EQ(value.status, 0);
}

std::string cannot_save(const std::string& name, const std::string& reason)
{
    return "cannot save \"" + name + "\" as a line: " + reason + "; it is not listed, fw_printenv -n '" + name +
           "' prints it";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SavedListing,
    testing::Values(
        ListingCase{"a newline in the value", "script=echo 1\necho 2",
                    cannot_save("script", "its value holds a newline")},
        ListingCase{"a CR at the value's end", "dos=line\r", cannot_save("dos", "its value ends in a CR")},
        ListingCase{"a blank in the name", "two words=x", cannot_save("two words", "its name holds a blank")},
        ListingCase{"a tab in the name", "tab\tbed=x", cannot_save("tab\\x09bed", "its name holds a tab")},
        ListingCase{"a newline in the name", "new\nline=x", cannot_save("new\\x0Aline", "its name holds a newline")},
        ListingCase{"a CR in the name", "car\rriage=x", cannot_save("car\\x0Driage", "its name holds a CR")},
        ListingCase{"a name beginning with #", "#hash=x", cannot_save("#hash", "its name begins with '#'")},
        ListingCase{"a name beginning with a byte-order mark", "\xEF\xBB\xBFmarked=x",
                    cannot_save("\\xEF\\xBB\\xBFmarked", "its name begins with a byte-order mark")},
        ListingCase{"an empty name", "=x", cannot_save("", "its name is empty")},
        ListingCase{"a name beginning as a message of the tools", "fw_setenv:x=1",
                    cannot_save("fw_setenv:x", "it begins as a message of the tools does")},
        ListingCase{
            "an entry without '='", "lonely",
            "cannot save the entry \"lonely\" as a line: it holds no '=' and is no variable; it is not listed"}),
    env_test::CaseName{});

// With -0 the listing carries every variable; an entry without '=' and one
// with an empty name, which no change can set, are still left out.
TEST(SavedListing, EndedByNulLeavesOutOnlyWhatNoChangeSets)
{
    const ImageFiles flash;
    flash.store(env_list({"a=1", "lonely", "=x", "nl=a\nb\r", "#b c=2"}));
    const Result listing = flash.run("fw_printenv", {"-0"});
    EXPECT_EQ(listing.out, std::string("a=1\0nl=a\nb\r\0#b c=2\0", 19));
    EXPECT_EQ(listing.err,
              "fw_printenv: cannot save the entry \"lonely\": it holds no '=' and is no variable; it is "
              "not listed\nfw_printenv: cannot save \"\": its name is empty; it is not listed, fw_printenv "
              "-n '' prints it\n");
    EXPECT_EQ(listing.status, 1);
}

// A batch of NUL-ended entries is read as it is: nothing but empty entries
// is skipped, and an entry without '=' removes its variable.
TEST(BatchFile, EntriesEndedByNul)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string entries;
        std::string expected; // the list afterwards
    } cases[] = {
        {"values with newlines and CRs", "a=1\n2\r\0b=\0"s, env_list({"k=1", "a=1\n2\r", "b="})},
        {"what the line form skips is a name",
         "#c=1\0\xEF\xBB\xBF"
         "d=2\0 e=3\0"s,
         env_list({"k=1", "#c=1",
                   "\xEF\xBB\xBF"
                   "d=2",
                   " e=3"})},
        {"empty entries are skipped, the last may lack its NUL", "\0\0a=1\0\0b=2"s, env_list({"k=1", "a=1", "b=2"})},
        {"a name alone removes", "k\0a b=1\0"s, env_list({"a b=1"})},
    };
    for (const auto& c : cases) {
        const ImageFiles flash;
        flash.store(env_list({"k=1"}));
        flash.dir().write("batch", c.entries);
        const Result result = flash.run("fw_setenv", {"-0", "--batch=batch"});
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        const std::optional<std::string> area = flash.area();
        ASSERT_TRUE(area) << c.name;
        EXPECT_EQ(list_of(*area), c.expected) << c.name;
    }
}

// A name with two entries is listed with both, as a restore onto this very
// list gives it back, and reported once.
TEST(SavedListing, ReportsANameWithMoreThanOneEntry)
{
    const ImageFiles flash;
    flash.store(env_list({"x=1", "a=1", "x=2", "x=3"}));
    const Result listing = flash.run("fw_printenv", {});
    EXPECT_EQ(listing.out, "x=1\na=1\nx=2\nx=3\n");
    EXPECT_EQ(listing.err, "fw_printenv: cannot save \"x\" exactly: it has more than one entry, each listed; a "
                           "restore where it has fewer makes the value of its last entry the one in use\n");
    EXPECT_EQ(listing.status, 1);
    // Names, -n and the library's own listing print every entry as stored.
    EXPECT_EQ(flash.run("fw_printenv", {"x", "a"}).status, 0);
}

// An environment of names and values with every byte a line can carry
// (blanks, tabs, '=', '#' inside, CRs not at the value's end, bytes above
// 0x7F), now and then an entry no line carries back or a name twice.
struct RandomEnvironment {
    std::string area;
    std::string listing;              // what fw_printenv lists
    std::size_t left_out;             // entries it reports and leaves out
    std::set<std::string> duplicated; // names it lists twice or more, and reports
};

RandomEnvironment random_environment(std::mt19937& random)
{
    static const std::string value_bytes = std::string("abz09 \t=#\r\x80\xFF");
    static const std::vector<std::string> unsaved = {"nl=a\nb", "cr=a\r",   "sp ace=1", "#hash=1",
                                                     "=empty",  "noequals", "ta\tb=1",  "\xEF\xBB\xBFmark=1"};
    RandomEnvironment env{{}, {}, 0, {}};
    std::vector<std::string> names;
    const std::size_t entries = random() % 16;
    for (std::size_t i = 0; i < entries; ++i) {
        if (random() % 10 == 0) {
            env.area += unsaved[random() % unsaved.size()] + '\0';
            ++env.left_out;
            continue;
        }
        std::string name;
        if (!names.empty() && random() % 12 == 0) {
            name = names[random() % names.size()];
            env.duplicated.insert(name);
        } else {
            name = random() % 8 == 0 ? "serial#" : "v" + std::to_string(i) + random_text(random, random() % 4, "x#.");
            if (std::find(names.begin(), names.end(), name) != names.end())
                continue;
            names.push_back(name);
        }
        std::string value = random_text(random, random() % 20, value_bytes);
        while (value.ends_with('\r'))
            value.pop_back();
        const std::string entry = name + "=" + value;
        env.area += entry + '\0';
        env.listing += entry + '\n';
    }
    env.area += '\0';
    return env;
}

// Changes made after the save: listed variables changed or removed, and
// new ones.
struct LaterChanges {
    std::string lines;
    std::vector<std::string> new_names;
};

LaterChanges random_changes(std::mt19937& random, const std::string& listing)
{
    LaterChanges changes;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string name = listing.substr(start, listing.find('=', start) - start);
        if (name == "serial#" || random() % 3 != 0)
            continue;
        changes.lines += random() % 2 == 0 ? name + "\n" : name + "=changed\n";
    }
    for (std::size_t i = random() % 3; i > 0; --i) {
        changes.new_names.push_back("new" + std::to_string(i));
        changes.lines += changes.new_names.back() + "=since\n";
    }
    return changes;
}

// The value of name's first entry in area.
std::optional<std::string> value_in(const std::string& area, std::string_view name)
{
    const fwenv::WalkStep found =
        fwenv::find_variable({reinterpret_cast<const std::uint8_t*>(area.data()), area.size()}, name);
    if (const auto* entry = std::get_if<fwenv::Entry>(&found))
        return std::string(entry->text.substr(name.size() + 1));
    return std::nullopt;
}

// The tools of one step in several directories at once: each run's result.
struct Step {
    const ImageFiles* flash;
    const char* tool;
    std::vector<std::string> args;
};
std::vector<Result> run_together(const std::vector<Step>& steps)
{
    std::vector<pid_t> children;
    for (const Step& step : steps)
        children.push_back(step.flash->start(step.tool, step.args));
    std::vector<Result> results;
    for (std::size_t i = 0; i < steps.size(); ++i)
        results.push_back(steps[i].flash->finish(children[i]));
    return results;
}

// Save, change, restore, compare, on NOR and NAND image files: the listing
// is exactly the entries a line carries back, and the restore gives every
// listed variable its saved value (on the unchanged environment the very
// area it was saved from) and keeps the variables set since.
TEST(SavedListing, RestoresWhatItLists)
{
    struct Trip {
        RandomEnvironment env;
        std::string saved_area;
        std::string saved; // the listing
        LaterChanges changes;
    };
    for (const char* type : {"nor", "nand"}) {
        const std::array<ImageFiles, lanes> flashes{ImageFiles(0x800, type), ImageFiles(0x800, type),
                                                    ImageFiles(0x800, type), ImageFiles(0x800, type)};
        for (unsigned first = 0; first < 40; first += lanes) {
            std::array<Trip, lanes> trips;
            std::vector<Step> saves;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                std::mt19937 random(first + lane);
                trips[lane].env = random_environment(random);
                flashes[lane].store(trips[lane].env.area, '\xA5');
                trips[lane].saved_area = *flashes[lane].area();
                saves.push_back({&flashes[lane], "fw_printenv", {}});
            }
            const std::vector<Result> saved = run_together(saves);
            std::vector<Step> changes;
            std::vector<Step> restores;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                SCOPED_TRACE(std::string(type) + " seed " + std::to_string(first + lane));
                Trip& trip = trips[lane];
                const RandomEnvironment& env = trip.env;
                ASSERT_EQ(saved[lane].out, env.listing);
                const std::size_t reports = env.left_out + env.duplicated.size();
                ASSERT_EQ(std::count(saved[lane].err.begin(), saved[lane].err.end(), '\n'),
                          static_cast<std::ptrdiff_t>(reports))
                    << saved[lane].err;
                ASSERT_EQ(saved[lane].status, reports == 0 ? 0 : 1);
                trip.saved = saved[lane].out;
                flashes[lane].dir().write("saved.env", trip.saved);
                std::mt19937 random(first + lane + 1000);
                if ((first + lane) % 4 != 0)
                    trip.changes = random_changes(random, trip.saved);
                if (!trip.changes.lines.empty()) {
                    flashes[lane].dir().write("changes", trip.changes.lines);
                    changes.push_back({&flashes[lane], "fw_setenv", {"--batch=changes"}});
                }
                restores.push_back({&flashes[lane], "fw_setenv", {"--batch=saved.env"}});
            }
            for (const Result& changed : run_together(changes))
                ASSERT_EQ(changed.err, "");
            const std::vector<Result> restored = run_together(restores);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                SCOPED_TRACE(std::string(type) + " seed " + std::to_string(first + lane));
                const Trip& trip = trips[lane];
                ASSERT_EQ(restored[lane].err, "");
                ASSERT_EQ(restored[lane].status, 0);
                const std::optional<std::string> area = flashes[lane].area();
                ASSERT_TRUE(area);
                // Entries left out of the listing stay in front of the restored
                // ones; with none, the unchanged environment comes back as it was.
                if (trip.changes.lines.empty() && trip.env.left_out == 0) {
                    ASSERT_TRUE(*area == trip.saved_area) << "the unchanged environment restores as it was";
                    continue;
                }
                for (std::size_t start = 0, end; (end = trip.saved.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    const std::string line = trip.saved.substr(start, end - start);
                    const std::string name = line.substr(0, line.find('='));
                    if (!trip.env.duplicated.contains(name)) {
                        ASSERT_EQ(value_in(*area, name), line.substr(name.size() + 1)) << name;
                    }
                }
                for (const std::string& name : trip.changes.new_names)
                    ASSERT_EQ(value_in(*area, name), "since") << name;
            }
        }
    }
}

// An environment of variables as fw_setenv can set them: names of any bytes
// but NUL and '=' (blanks, newlines, CRs, '#', a byte-order mark, bytes
// above 0x7F), values of any bytes but NUL (newlines, a final CR), each
// name once, serial# and ethaddr now and then; with keep, the serial# and
// ethaddr of keep where it has them and none where it has not, as a board
// holds them between a save and its restore. At least one variable.
std::string random_variables(std::mt19937& random, const std::string* keep = nullptr)
{
    static const std::string name_bytes = std::string("aZ9 \t\n\r#-.\x80\xFF\xEF\xBB\xBF");
    static const std::string value_bytes = std::string("az09 \t\n\r=#\x80\xFF");
    std::vector<std::string> names;
    std::string area;
    const auto add = [&](const std::string& name, const std::string& value) {
        names.push_back(name);
        area += name + "=" + value + '\0';
    };
    for (const char* identity : {"serial#", "ethaddr"}) {
        const std::optional<std::string> held =
            keep ? value_in(*keep, identity) : (random() % 3 == 0 ? std::optional<std::string>("b1") : std::nullopt);
        if (held)
            add(identity, std::string(identity) == "serial#" ? *held : random_text(random, 6, value_bytes));
    }
    const std::size_t count = 1 + random() % 16;
    while (names.size() < count) {
        const std::string name = random_text(random, 1 + random() % 6, name_bytes);
        if (std::find(names.begin(), names.end(), name) == names.end() && name != "serial#" && name != "ethaddr")
            add(name, random_text(random, random() % 30, value_bytes));
    }
    // Another order than the identities' fixed one.
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < area.size(); at = area.find('\0', at) + 1)
        entries.push_back(area.substr(at, area.find('\0', at) - at));
    std::shuffle(entries.begin(), entries.end(), random);
    std::string shuffled;
    for (const std::string& entry : entries)
        shuffled += entry + '\0';
    return shuffled + '\0';
}

// fw_printenv -0 saves every variable, and fw_setenv -0 --replace brings
// the very list back, on NOR and NAND image files: over another environment
// of the same board, and over the unchanged one, where nothing is written.
TEST(SavedListing, EndedByNulIsAnExactRoundTrip)
{
    for (const char* type : {"nor", "nand"}) {
        const std::array<ImageFiles, lanes> flashes{ImageFiles(0x800, type), ImageFiles(0x800, type),
                                                    ImageFiles(0x800, type), ImageFiles(0x800, type)};
        for (unsigned first = 0; first < 40; first += lanes) {
            std::array<std::string, lanes> lists;
            std::vector<Step> saves;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                std::mt19937 random(first + lane);
                lists[lane] = random_variables(random);
                flashes[lane].store(lists[lane], '\xA5');
                saves.push_back({&flashes[lane], "fw_printenv", {"-0"}});
            }
            const std::vector<Result> saved = run_together(saves);
            std::array<std::string, lanes> unchanged;
            std::vector<Step> restores;
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                SCOPED_TRACE(std::string(type) + " seed " + std::to_string(first + lane));
                std::string listing = lists[lane];
                listing.pop_back();
                ASSERT_EQ(saved[lane].out, listing);
                ASSERT_EQ(saved[lane].err, "");
                ASSERT_EQ(saved[lane].status, 0);
                flashes[lane].dir().write("saved.env", saved[lane].out);
                std::mt19937 random(first + lane + 1000);
                if ((first + lane) % 4 != 0)
                    flashes[lane].store(random_variables(random, &lists[lane]), '\x5A');
                else
                    unchanged[lane] = flashes[lane].image();
                restores.push_back({&flashes[lane], "fw_setenv", {"-0", "--replace=saved.env"}});
            }
            const std::vector<Result> restored = run_together(restores);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                SCOPED_TRACE(std::string(type) + " seed " + std::to_string(first + lane));
                ASSERT_EQ(restored[lane].err, "");
                ASSERT_EQ(restored[lane].status, 0);
                const std::optional<std::string> area = flashes[lane].area();
                ASSERT_TRUE(area);
                ASSERT_EQ(list_of(*area), lists[lane]);
                if (!unchanged[lane].empty()) {
                    ASSERT_TRUE(flashes[lane].image() == unchanged[lane]) << "nothing written";
                }
            }
        }
    }
}

// On the environment it was saved from, a restore changes nothing and so
// writes nothing: two NOR copies keep every byte, flags included.
TEST(SavedListing, RestoredOntoItsOwnEnvironmentWritesNothing)
{
    const ImageFiles flash(0x800, "nor", 2);
    flash.store(env_list({"serial#=42", "bootcmd=run a; run b", "x=1", "a= =b=", "x=2", "empty="}));
    const std::string before = flash.image();
    const Result save = flash.run("fw_printenv", {});
    ASSERT_NE(save.out, "");
    flash.dir().write("saved.env", save.out);
    const Result restore = flash.run("fw_setenv", {"--batch=saved.env"});
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(restore.status, 0);
    EXPECT_TRUE(flash.image() == before) << "nothing written";
}

// The same for an exact restore, which removes what the file does not
// name: on the environment it was saved from there is nothing to remove.
TEST(SavedListing, ReplacingItsOwnEnvironmentWritesNothing)
{
    const ImageFiles flash(0x800, "nor", 2);
    flash.store(env_list({"bootcmd=run a; run b", "serial#=42", "x=1", "ethaddr=02:00:00:00:00:01", "a= =b=", "e="}));
    const std::string before = flash.image();
    const Result save = flash.run("fw_printenv", {});
    ASSERT_EQ(save.status, 0);
    flash.dir().write("saved.env", save.out);
    const Result restore = flash.run("fw_setenv", {"--replace", "saved.env"});
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(restore.status, 0);
    EXPECT_TRUE(flash.image() == before) << "nothing written";
}

struct WholeCase {
    const char* name;
    std::string area; // the list stored before
    std::vector<std::string> args;
    std::string lines; // the file "file", and standard input
    int status;
    std::string expected; // the list afterwards, or the messages of a refusal
};
// Shown by its description in test names and failure reports.
void PrintTo(const WholeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WholeEnvironment : public testing::TestWithParam<WholeCase> {};

// --replace and --defaults, each on one image: the list they leave, or the
// refusal's messages with the image untouched.
TEST_P(WholeEnvironment, IsReplacedOrReset)
{
    const WholeCase& c = GetParam();
    const ImageFiles flash;
    flash.store(c.area);
    flash.dir().write("file", c.lines);
    flash.dir().write("stdin", c.lines);
    const std::string before = flash.image();
    const Result result = flash.run("fw_setenv", c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    if (c.status != 0) {
        EXPECT_EQ(result.err, c.expected);
        EXPECT_TRUE(flash.image() == before) << "nothing written";
        return;
    }
    EXPECT_EQ(result.err, "");
    const std::optional<std::string> area = flash.area();
    ASSERT_TRUE(area) << "a valid copy written";
    EXPECT_EQ(list_of(*area), c.expected);
}

const std::string mac = "ethaddr=02:00:00:00:00:01";

// The default environment's entries without those of names, then more.
std::string defaults_then(std::initializer_list<std::string_view> names, std::initializer_list<std::string> more)
{
    std::string list;
    const std::string& defaults = env_test::default_list();
    for (std::size_t at = 0; defaults[at] != '\0'; at = defaults.find('\0', at) + 1) {
        const std::string entry = defaults.substr(at, defaults.find('\0', at) - at);
        if (std::ranges::none_of(names,
                                 [&](std::string_view name) { return entry.starts_with(std::string(name) + "="); }))
            list += entry + '\0';
    }
    for (const std::string& entry : more)
        list += entry + '\0';
    return list + '\0';
}

INSTANTIATE_TEST_SUITE_P(
    Replace, WholeEnvironment,
    testing::Values(
        WholeCase{"what the file does not name is removed, its order kept",
                  env_list({"a=1", "b=2", "c=3"}),
                  {"--replace=file"},
                  "c=3\nd 4\n# a comment\na=5\n",
                  0,
                  env_list({"c=3", "d=4", "a=5"})},
        WholeCase{"from standard input", env_list({"a=1", "b=2"}), {"--replace", "-"}, "b=3\n", 0, env_list({"b=3"})},
        WholeCase{"serial# and ethaddr stay when the file does not name them",
                  env_list({"a=1", "serial#=42", mac, "b=2"}),
                  {"--replace=file"},
                  "x=1\n",
                  0,
                  env_list({"serial#=42", mac, "x=1"})},
        WholeCase{"serial# and ethaddr where the file names them",
                  env_list({"serial#=42", "a=1", mac}),
                  {"--replace=file"},
                  "ethaddr=02:00:00:00:00:02\nx=1\nserial#=42\nethaddr\n",
                  0,
                  env_list({"x=1", "serial#=42"})},
        WholeCase{"another serial# is refused",
                  env_list({"serial#=42", "a=1"}),
                  {"--replace=file"},
                  "x=1\nserial#=43\n",
                  1,
                  "Can't overwrite \"serial#\"\nfw_setenv: file:2: refused; nothing is written\n"},
        WholeCase{"a line that is not a change refuses the file",
                  env_list({"a=1"}),
                  {"--replace=file"},
                  "x=1\n y=2\n",
                  1,
                  "fw_setenv: file:2: line begins with a blank or tab instead of a variable name\n"},
        WholeCase{"a file that sets no variable is refused",
                  env_list({"a=1"}),
                  {"--replace=file"},
                  "# saved\n\nb\n",
                  1,
                  "fw_setenv: file: sets no variable; --replace would remove every variable\n"}),
    env_test::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Defaults, WholeEnvironment,
    testing::Values(
        WholeCase{"serial# and ethaddr come behind the defaults",
                  env_list({"a=1", "serial#=42", mac}),
                  {"--defaults"},
                  "",
                  0,
                  defaults_then({"ethaddr"}, {"serial#=42", mac})},
        WholeCase{"a board without them gets the defaults as they are",
                  env_list({"a=1"}),
                  {"--defaults"},
                  "",
                  0,
                  env_test::default_list()},
        WholeCase{"a batch on top",
                  env_list({mac, "a=1"}),
                  {"--defaults", "-s", "file"},
                  "bootdelay 9\nipaddr\n",
                  0,
                  defaults_then({"ethaddr", "bootdelay", "ipaddr"}, {mac, "bootdelay=9"})},
        WholeCase{"a change on top",
                  env_list({mac, "a=1"}),
                  {"--defaults", "bootdelay", "9"},
                  "",
                  0,
                  defaults_then({"ethaddr", "bootdelay"}, {mac, "bootdelay=9"})},
        WholeCase{"another serial# on top is refused",
                  env_list({"serial#=42"}),
                  {"--defaults", "--batch=file"},
                  "a=1\nserial#=43\n",
                  1,
                  "Can't overwrite \"serial#\"\nfw_setenv: file:2: refused; no change of the batch is written\n"}),
    env_test::CaseName{});

} // namespace
