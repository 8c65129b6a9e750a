// The built fw_printenv and fw_setenv on flash image files in a temporary
// directory, as a user runs them.
#include "firmware_env/unique_file.h"
#include "tests/support/env_test_support.h"
#include "tests/support/hex.h"
#include "tests/support/tool_process.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

using test_support::read_file;

// The store's messages when the MTD information request fails on a file
// that is not an MTD device, named name in the configuration, with the
// error this process gets for it: the kernel answers ENOTTY, which tells
// that the file is no MTD device; qemu-user, which runs the tools and this
// test in a cross build, answers ENOSYS as it passes no unknown ioctl on.
std::string mtd_info_error(const std::filesystem::path& file, const std::string& name)
{
    const fwenv::UniqueFile stream(std::fopen(file.c_str(), "rb"));
    mtd_info_user info{};
    if (!stream || ::ioctl(fileno(stream.get()), MEMGETINFO, &info) == 0)
        return "(no MTD error on " + file.string() + ")";
    const int error = errno;
    return std::string("Cannot get MTD information: ") + std::strerror(error) + "\n" +
           (error == ENOTTY ? name + " is not an MTD device\n" : "");
}

class Tools : public testing::Test {
protected:
    void SetUp() override
    {
        erase_images();
        dir.write("fw_env.config", "nor0.img 0 1000 1000\nnor1.img 0 1000 1000\n");
    }

    // Two erased NOR images: the defaults, with the warning.
    void erase_images() const
    {
        dir.write("nor0.img", erased);
        dir.write("nor1.img", erased);
    }
    // A bool, so that a failure does not print the images.
    bool images_erased() const
    {
        return read_file(dir.path() / "nor0.img") == erased && read_file(dir.path() / "nor1.img") == erased;
    }

    // Runs tool in the directory (the configuration names the images by
    // relative paths).
    // Standard output goes to output, a file in the directory or another
    // path; Result::out holds what the directory's file "stdout" holds.
    Result run(const char* tool, std::vector<std::string> args, const std::string& input = "",
               const std::string& output = "stdout", int input_flags = O_RDONLY,
               const std::vector<int>& closed = {}) const
    {
        dir.write("stdin", input);
        dir.write("stdout", "");
        test_support::ToolRun run{
            TOOL_EMULATOR,   tool == std::string("fw_printenv") ? FW_PRINTENV_PATH : FW_SETENV_PATH,
            std::move(args), dir.path(),
            "stdin",         output};
        run.input_flags = input_flags;
        run.closed = closed;
        const int status = test_support::wait_tool(test_support::start_tool(run));
        return {status, read_file(dir.path() / "stdout"), read_file(dir.path() / "stderr")};
    }

    Result printenv(std::vector<std::string> names) const
    {
        names.insert(names.begin(), {"--config=fw_env.config", "--image=nor"});
        return run("fw_printenv", names);
    }
    Result setenv(std::vector<std::string> args, const std::string& input = "") const
    {
        args.insert(args.begin(), {"--config=fw_env.config", "--image=nor"});
        return run("fw_setenv", args, input);
    }

    const std::string erased = std::string(0x2000, '\xFF');
    env_test::TempDir dir;
};

const char* const warning = "Warning: Bad CRC, using default environment\n";

TEST_F(Tools, BlankImagesGiveTheDefaults)
{
    const Result result = printenv({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, warning);
    std::string expected;
    for (const char c : env_test::default_list())
        expected += c == '\0' ? '\n' : c;
    EXPECT_EQ(result.out, expected.substr(0, expected.size() - 1));
    EXPECT_EQ(read_file(dir.path() / "nor0.img"), std::string(0x2000, '\xFF')) << "printing writes nothing";
}

TEST_F(Tools, SetThenPrint)
{
    EXPECT_EQ(setenv({"bootdelay", "7"}).status, 0);
    // A value word beginning with '-' reaches the store as it is.
    EXPECT_EQ(setenv({"bootargs", "-v", "--quiet"}).status, 0);
    const Result value = printenv({"-n", "bootdelay"});
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.out, "7\n");
    EXPECT_EQ(value.err, "");
    const Result names = printenv({"bootargs", "missing"});
    EXPECT_EQ(names.status, 1);
    EXPECT_EQ(names.out, "bootargs=-v --quiet\n");
    EXPECT_EQ(names.err, "## Error: \"missing\" not defined\n");
    EXPECT_EQ(printenv({"-n"}).err, "## Error: `-n' option requires exactly one argument\n");
    EXPECT_EQ(printenv({"--", "--odd"}).err, "## Error: \"--odd\" not defined\n");
    // After "--" even the option's spelling is a name.
    EXPECT_EQ(printenv({"--", "-n", "bootdelay"}).err, "## Error: \"-n\" not defined\n");
    EXPECT_EQ(printenv({"--", "-n", "bootdelay"}).out, "bootdelay=7\n");
    // After "--" a name may begin with '-', also behind -n.
    EXPECT_EQ(setenv({"--", "-x", "1"}).status, 0);
    EXPECT_EQ(printenv({"--", "-x"}).out, "-x=1\n");
    for (const char* name : {"-x", "bootdelay"}) {
        const Result after_n = printenv({"-n", "--", name});
        EXPECT_EQ(after_n.status, 0) << name << ": " << after_n.err;
        EXPECT_EQ(after_n.out, name == std::string("-x") ? "1\n" : "7\n");
    }
    // An option's word after "--" is a value like any other.
    EXPECT_EQ(setenv({"--", "bootargs", "x", "--config=test.cfg"}).status, 0);
    EXPECT_EQ(printenv({"-n", "bootargs"}).out, "x --config=test.cfg\n");
}

TEST_F(Tools, BatchAppliesEverythingInOneWrite)
{
    const Result result = setenv({"--batch=-"}, "# manufacturing\n"
                                                "ethaddr 02:00:00:00:00:01\n"
                                                "\n"
                                                "bootcmd run  two blanks\n"
                                                "ipaddr\n"
                                                "serial# 1234\n"
                                                "ethaddr 02:00:00:00:00:02\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const Result listing = printenv({});
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.out, "bootargs=\nbootdelay=3\nbaudrate=115200\nserverip=192.168.0.106\n"
                           "gatewayip=192.168.0.1\nnetmask=255.255.255.0\nbootfile=\"all.bin\"\neeprom=n\n"
                           "bootcmd=run  two blanks\nserial#=1234\nethaddr=02:00:00:00:00:02\n");
    // One write of the new copy, device 1: device 0 only lost its flag.
    std::string device0 = read_file(dir.path() / "nor0.img");
    EXPECT_EQ(device0[4], '\0');
    device0[4] = '\xFF';
    EXPECT_EQ(device0, std::string(0x2000, '\xFF'));
}

// What editors leave in a batch file: a tab between name and value, blanks
// after a name that is meant to be removed, CR LF line ends.
TEST_F(Tools, BatchLinesAsEditorsWriteThem)
{
    const std::string lines = "bootdelay\t9\n"
                              "bootargs \t\n"
                              "bootcmd  two\n"
                              "# comment\n"
                              "\n"
                              "ipaddr\n";
    ASSERT_EQ(setenv({"--batch=-"}, lines).err, "Warning: Bad CRC, using default environment\n");
    const Result listing = printenv({});
    EXPECT_EQ(listing.out, "baudrate=115200\nethaddr=00:00:00:00:00:00\nserverip=192.168.0.106\n"
                           "gatewayip=192.168.0.1\nnetmask=255.255.255.0\nbootfile=\"all.bin\"\neeprom=n\n"
                           "bootdelay=9\nbootcmd= two\n");
    const std::string device0 = read_file(dir.path() / "nor0.img");
    const std::string device1 = read_file(dir.path() / "nor1.img");

    erase_images();
    std::string crlf_lines;
    for (const char c : lines)
        crlf_lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(setenv({"--batch=-"}, crlf_lines).status, 0);
    EXPECT_TRUE(read_file(dir.path() / "nor0.img") == device0 && read_file(dir.path() / "nor1.img") == device1)
        << "CR LF lines store what LF lines store";
}

TEST_F(Tools, RefusedBatchChangeWritesNothing)
{
    ASSERT_EQ(setenv({"serial#", "1234"}).status, 0);
    const std::string device0 = read_file(dir.path() / "nor0.img");
    const std::string device1 = read_file(dir.path() / "nor1.img");
    dir.write("changes", "bootdelay 1\nserial# 99\n");
    const Result result = setenv({"--batch=changes"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Can't overwrite \"serial#\"\n"
                          "fw_setenv: changes:2: refused; no change of the batch is written\n");
    EXPECT_EQ(read_file(dir.path() / "nor0.img"), device0);
    EXPECT_EQ(read_file(dir.path() / "nor1.img"), device1);
}

TEST_F(Tools, HelpAndVersion)
{
    for (const char* tool : {"fw_printenv", "fw_setenv"}) {
        const Result help = run(tool, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + tool + " [OPTION]...", 0), 0U) << help.out;
        EXPECT_NE(help.out.find("--image=TYPE"), std::string::npos);
        EXPECT_EQ(help.err, "");
        // -h is --help, also behind other options, where it stands in the
        // place of a name that fw_setenv would remove with a write.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-h"}, {"--config=fw_env.config", "--image=nor", "-h"}}) {
            const Result short_help = run(tool, args);
            EXPECT_EQ(short_help.status, 0);
            EXPECT_EQ(short_help.out, help.out);
            EXPECT_EQ(short_help.err, "");
        }
        EXPECT_TRUE(images_erased());
        const Result version = run(tool, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(tool) + " " + PROJECT_VERSION_TEXT + "\n");
    }
    EXPECT_NE(run("fw_setenv", {"--help"}).out.find("--batch=FILE"), std::string::npos);
}

// Bad usage: the one line and the hint to --help.
std::string usage(const std::string& tool, const std::string& problem)
{
    return tool + ": " + problem + "\nTry '" + tool + " --help' for more information.\n";
}
std::string not_a_name(const std::string& tool, const std::string& argument)
{
    return usage(tool, "'" + argument + "' where a variable name belongs; a name beginning with '-' must follow '--'");
}

const std::string config = "--config=fw_env.config";
const std::string nor = "--image=nor";

// fw_printenv's command lines on an environment with x=1 and -y=2: each
// with its exit status and what it prints; none writes.
TEST_F(Tools, PrintenvCommandLines)
{
    ASSERT_EQ(setenv({"--batch=-"}, "x 1\n-y 2\n").status, 0);
    const std::string device0 = read_file(dir.path() / "nor0.img");
    const std::string device1 = read_file(dir.path() / "nor1.img");
    const std::string no_config =
        "Cannot parse config file: No such file or directory\nfw_printenv: configuration file --: No such file or "
        "directory\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        // A value after '=' or as the next argument, long or short.
        {{config, nor, "x"}, 0, "x=1\n", ""},
        {{"--config", "fw_env.config", "--image", "nor", "x"}, 0, "x=1\n", ""},
        {{"-c", "fw_env.config", nor, "-n", "x"}, 0, "1\n", ""},
        {{"-cfw_env.config", nor, "x"}, 0, "x=1\n", ""},
        {{"--conf=fw_env.config", "--im", "nor", "x"}, 0, "x=1\n", ""},
        {{"--lock-timeout", "0.5", config, nor, "x"}, 0, "x=1\n", ""},
        // Short options bundled; the last one of a bundle may take a value.
        {{nor, "-nc", "fw_env.config", "x"}, 0, "1\n", ""},
        {{nor, "-ncfw_env.config", "x"}, 0, "1\n", ""},
        {{"-V"}, 0, "fw_printenv " PROJECT_VERSION_TEXT "\n", ""},
        // -0 ends each entry or value with a NUL.
        {{config, nor, "-0", "--", "x", "-y"}, 0, std::string("x=1\0-y=2\0", 9), ""},
        {{config, nor, "-n0", "x"}, 0, std::string("1\0", 2), ""},
        {{config, nor, "--null", "-n", "--", "-y"}, 0, std::string("2\0", 2), ""},
        // The first name ends the options; "--" ends them too, and a name
        // may then begin with '-', -n's spelling included.
        {{config, nor, "x", "-n"}, 1, "", not_a_name("fw_printenv", "-n")},
        {{config, nor, "x", nor}, 1, "", not_a_name("fw_printenv", nor)},
        {{config, nor, "x", "-h"}, 1, "", not_a_name("fw_printenv", "-h")},
        {{config, nor, "-"}, 1, "", not_a_name("fw_printenv", "-")},
        {{config, nor, "--", "-y", "x"}, 0, "-y=2\nx=1\n", ""},
        {{config, nor, "-n", "--", "-y"}, 0, "2\n", ""},
        {{config, nor, "--", "-n", "x"}, 1, "x=1\n", "## Error: \"-n\" not defined\n"},
        // -n's one name is counted by the store, after the load.
        {{config, nor, "-n"}, 1, "", "## Error: `-n' option requires exactly one argument\n"},
        {{config, nor, "-n", "x", "-y"}, 1, "", not_a_name("fw_printenv", "-y")},
        // A value may begin with '-', even be "--": it is the option's.
        {{nor, "-c", "--", "x"}, 1, "", no_config},
        // Missing values and values that are not.
        {{config, nor, "-c"}, 1, "", usage("fw_printenv", "option '-c' requires a value")},
        {{nor, "--config"}, 1, "", usage("fw_printenv", "option '--config' requires a value")},
        {{"--config=", nor, "x"}, 1, "", usage("fw_printenv", "option '--config' requires a value")},
        {{config, "-c", "", nor, "x"}, 1, "", usage("fw_printenv", "option '-c' requires a value")},
        {{config, "--image"}, 1, "", usage("fw_printenv", "option '--image' requires a value")},
        {{config, "--image", "spi"}, 1, "", usage("fw_printenv", "--image must be nor, nand or block, not 'spi'")},
        {{"--lock-timeout=-1"},
         1,
         "",
         usage("fw_printenv", "--lock-timeout must be a number of seconds up to 86400, not '-1'")},
        {{"--lock-timeout", "86400.5"},
         1,
         "",
         usage("fw_printenv", "--lock-timeout must be a number of seconds up to 86400, not '86400.5'")},
        {{"--lock-timeout=1."},
         1,
         "",
         usage("fw_printenv", "--lock-timeout must be a number of seconds up to 86400, not '1.'")},
        {{"--help=yes"}, 1, "", usage("fw_printenv", "option '--help' takes no value")},
        {{"--status=yes"}, 1, "", usage("fw_printenv", "option '--status' takes no value")},
        // Unknown options, fw_setenv's own among them.
        {{"--bogus"}, 1, "", usage("fw_printenv", "unknown option '--bogus'")},
        {{"--bogus=1", "x"}, 1, "", usage("fw_printenv", "unknown option '--bogus'")},
        {{"--batch=x"}, 1, "", usage("fw_printenv", "unknown option '--batch'")},
        {{config, nor, "-x"}, 1, "", usage("fw_printenv", "unknown option '-x'")},
        {{config, nor, "-nx", "x"}, 1, "", usage("fw_printenv", "unknown option '-x'")},
        {{config, nor, "-s", "x"}, 1, "", usage("fw_printenv", "unknown option '-s'")},
        {{config, nor, "--status", "x"}, 1, "", usage("fw_printenv", "--status takes no names")},
        {{config, nor, "--status", "-n"}, 1, "", usage("fw_printenv", "--status takes neither -n nor -0")},
        {{config, nor, "--status", "-0"}, 1, "", usage("fw_printenv", "--status takes neither -n nor -0")},
    };
    for (const auto& c : cases) {
        std::string command = "fw_printenv";
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        const Result result = run("fw_printenv", c.args);
        EXPECT_EQ(result.status, c.status) << command;
        EXPECT_EQ(result.out, c.out) << command;
        EXPECT_EQ(result.err, c.err) << command;
    }
    EXPECT_TRUE(read_file(dir.path() / "nor0.img") == device0 && read_file(dir.path() / "nor1.img") == device1)
        << "nothing written";
}

// fw_setenv's command lines, each on erased images: its exit status, what
// it prints, and the value a variable has afterwards, or nothing written.
TEST_F(Tools, SetenvCommandLines)
{
    dir.write("changes", "x 2\n");
    dir.write("nul_changes", std::string("x=3\0", 4));
    const auto after_the_name = [](const std::string& word) {
        return usage("fw_setenv", "'" + word +
                                      "' after the name: options go before the name; '--' before the name stores "
                                      "such a value as given");
    };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string name;                 // the variable to look at afterwards
        std::optional<std::string> value; // its value; nothing: the images stay erased
    } cases[] = {
        // A value after '=' or as the next argument, long or short.
        {{config, nor, "x", "1"}, 0, warning, "x", "1"},
        {{"--config", "fw_env.config", "--image", "nor", "x", "1"}, 0, warning, "x", "1"},
        {{"-c", "fw_env.config", nor, "x", "1"}, 0, warning, "x", "1"},
        {{"-cfw_env.config", nor, "x", "1"}, 0, warning, "x", "1"},
        {{"--lock-timeout", "0", config, nor, "x", "1"}, 0, warning, "x", "1"},
        // The batch by each of its names.
        {{config, nor, "-s", "changes"}, 0, warning, "x", "2"},
        {{config, nor, "-schanges"}, 0, warning, "x", "2"},
        {{config, nor, "--script", "changes"}, 0, warning, "x", "2"},
        {{config, nor, "--script=changes"}, 0, warning, "x", "2"},
        {{config, nor, "--batch", "changes"}, 0, warning, "x", "2"},
        {{config, nor, "--batch=changes"}, 0, warning, "x", "2"},
        // The whole environment: exactly a file's variables, or the defaults.
        {{config, nor, "--replace", "changes"}, 0, warning, "x", "2"},
        {{config, nor, "--rep=changes"}, 0, warning, "x", "2"},
        {{config, nor, "--defaults"}, 0, warning, "bootdelay", "3"},
        {{config, nor, "--defaults", "-s", "changes"}, 0, warning, "x", "2"},
        {{config, nor, "--def", "x", "1"}, 0, warning, "x", "1"},
        // The file's entries ended by NUL bytes.
        {{config, nor, "-0s", "nul_changes"}, 0, warning, "x", "3"},
        {{config, nor, "--null", "--replace", "nul_changes"}, 0, warning, "x", "3"},
        {{config, nor, "--defaults", "-0", "--batch=nul_changes"}, 0, warning, "x", "3"},
        // The name ends the options; value words that look like options are
        // stored as given, but for the tools' long options.
        {{config, nor, "x", "-v", "--quiet", "-c", "other"}, 0, warning, "x", "-v --quiet -c other"},
        {{config, nor, "x", "--conf=test.cfg", "---config"}, 0, warning, "x", "--conf=test.cfg ---config"},
        {{config, nor, "x", "1", "--config=test.cfg"}, 1, after_the_name("--config=test.cfg"), "x", std::nullopt},
        {{config, nor, "x", "--config"}, 1, after_the_name("--config"), "x", std::nullopt},
        {{config, nor, "x", "1", "--image=nand"}, 1, after_the_name("--image=nand"), "x", std::nullopt},
        {{config, nor, "x", "--batch=changes"}, 1, after_the_name("--batch=changes"), "x", std::nullopt},
        {{config, nor, "x", "--script"}, 1, after_the_name("--script"), "x", std::nullopt},
        {{config, nor, "x", "1", "--lock-timeout=1"}, 1, after_the_name("--lock-timeout=1"), "x", std::nullopt},
        {{config, nor, "x", "--status"}, 1, after_the_name("--status"), "x", std::nullopt},
        {{config, nor, "x", "1", "--help"}, 1, after_the_name("--help"), "x", std::nullopt},
        {{config, nor, "x", "--version"}, 1, after_the_name("--version"), "x", std::nullopt},
        {{config, nor, "x", "--replace=changes"}, 1, after_the_name("--replace=changes"), "x", std::nullopt},
        {{config, nor, "x", "--defaults"}, 1, after_the_name("--defaults"), "x", std::nullopt},
        {{config, nor, "x", "1", "--null"}, 1, after_the_name("--null"), "x", std::nullopt},
        // After "--" the name may begin with '-', and every value word is
        // stored as given.
        {{config, nor, "--", "-x", "1"}, 0, warning, "-x", "1"},
        {{config, nor, "--", "x", "1", "--config=test.cfg"}, 0, warning, "x", "1 --config=test.cfg"},
        {{config, nor, "-"}, 1, not_a_name("fw_setenv", "-"), "x", std::nullopt},
        // A value may begin with '-', even be "--": it is the option's.
        {{nor, "-c", "--", "x", "1"},
         1,
         "Cannot parse config file: No such file or directory\nfw_setenv: configuration file --: No such file or "
         "directory\n",
         "x",
         std::nullopt},
        // Missing values and values that are not.
        {{}, 1, usage("fw_setenv", "missing variable name"), "x", std::nullopt},
        {{config, nor}, 1, usage("fw_setenv", "missing variable name"), "x", std::nullopt},
        {{config, nor, "-s"}, 1, usage("fw_setenv", "option '-s' requires a value"), "x", std::nullopt},
        {{config, nor, "--batch"}, 1, usage("fw_setenv", "option '--batch' requires a value"), "x", std::nullopt},
        {{config, nor, "--script="}, 1, usage("fw_setenv", "option '--script' requires a value"), "x", std::nullopt},
        {{"--config=", nor, "x", "1"}, 1, usage("fw_setenv", "option '--config' requires a value"), "x", std::nullopt},
        {{config, nor, "-s", "-", "x"},
         1,
         usage("fw_setenv", "--batch takes no name or value arguments"),
         "x",
         std::nullopt},
        {{config, nor, "--replace"}, 1, usage("fw_setenv", "option '--replace' requires a value"), "x", std::nullopt},
        {{config, nor, "--replace=changes", "x"},
         1,
         usage("fw_setenv", "--replace takes no name or value arguments"),
         "x",
         std::nullopt},
        {{config, nor, "-s", "changes", "--replace", "changes"},
         1,
         usage("fw_setenv", "--batch and --replace cannot be combined"),
         "x",
         std::nullopt},
        {{config, nor, "--replace=changes", "--defaults"},
         1,
         usage("fw_setenv", "--replace and --defaults cannot be combined"),
         "x",
         std::nullopt},
        {{config, nor, "-0", "x", "1"},
         1,
         usage("fw_setenv", "-0 is for the file of --batch or --replace"),
         "x",
         std::nullopt},
        {{config, nor, "--defaults", "--null"},
         1,
         usage("fw_setenv", "-0 is for the file of --batch or --replace"),
         "x",
         std::nullopt},
        {{config, nor, "--defaults=yes"},
         1,
         usage("fw_setenv", "option '--defaults' takes no value"),
         "x",
         std::nullopt},
        {{config, "--image", "spi", "x", "1"},
         1,
         usage("fw_setenv", "--image must be nor, nand or block, not 'spi'"),
         "x",
         std::nullopt},
        {{"--lock-timeout=1.", "x", "1"},
         1,
         usage("fw_setenv", "--lock-timeout must be a number of seconds up to 86400, not '1.'"),
         "x",
         std::nullopt},
        {{"--version=2"}, 1, usage("fw_setenv", "option '--version' takes no value"), "x", std::nullopt},
        // Unknown options, fw_printenv's own among them.
        {{config, nor, "-x", "1"}, 1, usage("fw_setenv", "unknown option '-x'"), "x", std::nullopt},
        {{config, nor, "--bogus", "x", "1"}, 1, usage("fw_setenv", "unknown option '--bogus'"), "x", std::nullopt},
        {{config, nor, "--status"}, 1, usage("fw_setenv", "unknown option '--status'"), "x", std::nullopt},
        {{config, nor, "-n", "x"}, 1, usage("fw_setenv", "unknown option '-n'"), "x", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string command = "fw_setenv";
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        erase_images();
        const Result result = run("fw_setenv", c.args);
        EXPECT_EQ(result.status, c.status) << command;
        EXPECT_EQ(result.out, "") << command;
        EXPECT_EQ(result.err, c.err) << command;
        if (!c.value) {
            EXPECT_TRUE(images_erased()) << command << ": nothing written";
            continue;
        }
        const Result value = printenv({"-n", "--", c.name});
        EXPECT_EQ(value.out, *c.value + "\n") << command;
    }
}

// Mistakes past the command line's form: each gives its message, exit
// status 1 and nothing on standard output, and leaves the images as they
// were.
TEST_F(Tools, MistakesAreReportedAndChangeNothing)
{
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string regular_file = "nor0.img is a regular file, not a flash device\n";
    const std::string image_hint = " nor0.img is a regular file; for an image use --image=nor|nand|block\n";
    const Case cases[] = {
        // Names that no entry can hold, also in a batch: nothing is read.
        {"fw_setenv", {config, nor, "a=b", "c"}, "Error: variable name \"a=b\" must not contain '='\n"},
        {"fw_setenv", {config, nor, "", "x"}, "Error: empty variable name\n"},
        {"fw_setenv",
         {config, nor, "--batch=names"},
         "Error: empty variable name\nfw_setenv: names:2: refused; no change of the batch is written\n"},
        // Image files without --image: the library's message, then the hint.
        {"fw_printenv", {config}, regular_file + "fw_printenv:" + image_hint},
        {"fw_setenv", {config, "bootdelay", "8"}, regular_file + "fw_setenv:" + image_hint},
    };
    dir.write("names", "a 1\n=c 2\n");
    for (const Case& test : cases) {
        const Result result = run(test.tool, test.args);
        std::string command = test.tool;
        for (const std::string& arg : test.args)
            command += " " + arg;
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.out, "") << command;
        EXPECT_EQ(result.err, test.err) << command;
        EXPECT_TRUE(images_erased()) << command;
    }
}

// Mistakes in the configuration and in what it names: each gives its lines,
// exit status 1 and nothing on standard output, for fw_printenv and for a
// complete fw_setenv, and leaves the images as they were.
TEST_F(Tools, ConfigurationMistakesAreReportedAndChangeNothing)
{
    std::filesystem::create_directory(dir.path() / "adir");
    std::filesystem::create_symlink("nor0.img", dir.path() / "sym.img");
    std::filesystem::create_hard_link(dir.path() / "nor0.img", dir.path() / "hard.img");
    const std::string refused = "Cannot parse config file: Invalid argument\n";
    const auto same_device = [&](const std::string& name) {
        return "fw_env.config:2: device " + name +
               ": reserved range at 0x0 (0x1000 bytes) overlaps the one of line 1 at 0x0 (0x1000 bytes): nor0.img is "
               "the same device\n" +
               refused;
    };
    struct Case {
        std::string config;
        std::vector<std::string> options; // before the name, after --config=fw_env.config
        std::string err;
    };
    const std::string nand = "--image=nand";
    const Case cases[] = {
        {"adir 0 1000 1000\n", {nor}, "adir is a directory\n"},
        {"adir 0 1000 1000\n", {}, "adir is a directory\n"},
        {"nor0.img 0 1000 1000\n",
         {"--config=adir", nor},
         "adir is a directory\nCannot parse config file: Is a "
         "directory\n"},
        {"/dev/full 0 1000 1000\n", {nor}, "/dev/full is not a regular file\n"},
        {"/dev/full 0 1000 1000\n", {}, mtd_info_error("/dev/full", "/dev/full")},
        {"nor0.img 0 1000 1000\n./nor0.img 0 1000 1000\n", {nor}, same_device("./nor0.img")},
        {"nor0.img 0 1000 1000\nsym.img 0 1000 1000\n", {nor}, same_device("sym.img")},
        {"nor0.img 0 1000 1000\nhard.img 0 1000 1000\n", {nand}, same_device("hard.img")},
        {"nor0.img 0 2000 1000\n",
         {nor},
         "fw_env.config:1: device nor0.img: image size 0x2000 at offset 0x0 does not fit in its reserved range of "
         "0x1000 bytes from 0x0 (erase-block count 1)\n" +
             refused},
        {"nor1.img 0 1000 1000\nnor0.img 0 1000 1000 0\n",
         {nand},
         "fw_env.config:2: device nor0.img: image size 0x1000 at offset 0x0 does not fit in its reserved range of "
         "0x0 bytes from 0x0 (erase-block count 0)\n" +
             refused},
    };
    for (const Case& test : cases) {
        dir.write("fw_env.config", test.config);
        for (const char* tool : {"fw_printenv", "fw_setenv"}) {
            std::vector<std::string> args = {"--config=fw_env.config"};
            args.insert(args.end(), test.options.begin(), test.options.end());
            if (tool == std::string("fw_setenv"))
                args.insert(args.end(), {"bootdelay", "8"});
            const Result result = run(tool, args);
            std::string command = tool;
            for (const std::string& arg : args)
                command += " " + arg;
            command += " on " + test.config;
            EXPECT_EQ(result.status, 1) << command;
            EXPECT_EQ(result.out, "") << command;
            EXPECT_EQ(result.err, test.err) << command;
            EXPECT_TRUE(images_erased()) << command;
        }
    }
}

// A configuration saved with a byte-order mark, as some editors save it.
TEST_F(Tools, AByteOrderMarkBeforeTheConfigurationIsSkipped)
{
    dir.write("fw_env.config", "\xEF\xBB\xBFnor0.img 0 1000 1000\nnor1.img 0 1000 1000\n");
    const Result set = setenv({"bootdelay", "8"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(printenv({"-n", "bootdelay"}).out, "8\n");
}

// A configuration that names one copy where the flash holds two, or the
// reverse: the change is refused, the listing shows the default environment
// and says what to fix; NOR and NAND images alike.
// The board of the mismatches below: image files of 64 KiB, 4 KiB erase
// blocks, an 8 KiB image at 0x2000 of e0.img for one copy, and at 0x6000 of
// e1.img for the second.
const std::string one_copy = "e0.img 2000 2000 1000 2\n";
const std::string two_copies = "e0.img 2000 2000 1000 2\ne1.img 6000 2000 1000 2\n";

enum class Board {
    blank,
    written,           // the variables, in both copies when there are two
    torn,              // written, then a byte of every copy changed
    second_torn,       // written, then a byte of copy 1 changed
    first_flag_erased, // two copies written, then copy 0's flag byte erased
    second_garbage,    // one copy written, copy 1's place full of other bytes
};

struct MismatchCase {
    const char* name;
    Board board;
    bool two;         // the board's copies: two, else one
    const char* only; // the one --image the case is made for, or nullptr for both
    bool other_type;  // read with the other --image than written
    std::string read_with;
    std::string lines;           // what the flash holds, one line each; empty: nothing mismatches
    bool defaults;               // the warning of the default environment comes first
    const char* label = nullptr; // of the lines in fw_printenv --status
};

std::string size_line(const char* path, const char* at, const char* says, unsigned line)
{
    return std::string(path) + " at " + at + " holds an environment of 0x2000 bytes, the configuration says " + says +
           ": set line " + std::to_string(line) + "'s image size to 0x2000\n";
}

std::string offset_line(const char* path, const char* at, const char* says, unsigned line)
{
    return std::string(path) + " at " + at + " holds an environment of 0x2000 bytes, the configuration says it is at " +
           says + ": set line " + std::to_string(line) + "'s offset to " + at + "\n";
}

std::string flags_line(const char* flags)
{
    return std::string("e0.img at 0x2000 and e1.img at 0x6000: the flags ") + flags + "\n";
}

// Every kind of configuration at odds with what the flash holds, for one
// copy and two, on NOR and NAND image files: the listing gives the default
// environment (or the copy it takes) with the warning and the lines naming
// what the flash holds and the mend, and exits 1, since it is no backup; a
// change is refused with the lines, exit 1, the files byte for byte as they
// were. Blank and torn flash, and a valid copy beside a bad one, are no
// mismatch: the listing exits 0, a change is written.
TEST_F(Tools, WhatTheFlashHoldsIsNamedAndNeverWrittenOver)
{
    const std::string two_layout = "e0.img at 0x2000 holds an environment of the two-copy layout (flag byte at offset "
                                   "4), but the configuration names one copy: add the second copy's device line\n";
    const std::string one_layout = "e0.img at 0x2000 holds an environment of the one-copy layout (no flag byte), but "
                                   "the configuration names two copies: remove the other copy's device line\n";
    const std::string move_to_two =
        "e0.img at 0x2000 holds an environment of the one-copy layout (no flag byte), and e1.img at 0x6000 is blank: "
        "to move the board to two copies, save the variables with line 1 alone (fw_printenv > saved.env), erase "
        "e0.img from 0x2000 for 0x2000 bytes, then restore them with both lines (fw_setenv --replace=saved.env); to "
        "keep one copy, remove line 2\n";
    const MismatchCase cases[] = {
        {"size smaller, one copy", Board::written, false, nullptr, false, "e0.img 2000 1000 1000 2\n",
         size_line("e0.img", "0x2000", "0x1000", 1), true, "size"},
        {"size smaller, two copies", Board::written, true, nullptr, false,
         "e0.img 2000 1000 1000 2\ne1.img 6000 1000 1000 2\n",
         size_line("e0.img", "0x2000", "0x1000", 1) + size_line("e1.img", "0x6000", "0x1000", 2), true, "size"},
        {"size larger, one copy", Board::written, false, nullptr, false, "e0.img 2000 4000 1000 4\n",
         size_line("e0.img", "0x2000", "0x4000", 1), true, "size"},
        {"size larger, two copies", Board::written, true, nullptr, false,
         "e0.img 2000 4000 1000 4\ne1.img 6000 4000 1000 4\n",
         size_line("e0.img", "0x2000", "0x4000", 1) + size_line("e1.img", "0x6000", "0x4000", 2), true, "size"},
        {"offset one block off, one copy", Board::written, false, nullptr, false, "e0.img 3000 2000 1000 2\n",
         offset_line("e0.img", "0x2000", "0x3000", 1), true, "offset"},
        {"offset one block off, two copies", Board::written, true, nullptr, false,
         "# the copies\ne0.img 1000 2000 1000 2\ne1.img 7000 2000 1000 2\n",
         offset_line("e0.img", "0x2000", "0x1000", 2) + offset_line("e1.img", "0x6000", "0x7000", 3), true, "offset"},
        {"offsets of the two lines swapped", Board::written, true, nullptr, false,
         "e0.img 6000 2000 1000 2\ne1.img 2000 2000 1000 2\n",
         offset_line("e0.img", "0x2000", "0x6000", 1) + offset_line("e1.img", "0x6000", "0x2000", 2), true, "offset"},
        {"NAND counters under NOR", Board::written, true, "nand", true, two_copies,
         flags_line("1 and 2 are NAND counters: the devices are NAND, not NOR"), false, "scheme"},
        {"NOR flags under NAND", Board::first_flag_erased, true, "nor", true, two_copies,
         flags_line("255 and 1 are NOR flags, not NAND counters: the devices are NOR, not NAND"), false, "scheme"},
        // 0 and 1 are counters too.
        {"NOR flags that are counters too under NAND", Board::written, true, "nor", true, two_copies, "", false},
        {"two copies' layout under one line", Board::written, true, nullptr, false, one_copy, two_layout, true,
         "layout"},
        {"one copy's layout under two lines", Board::second_garbage, false, nullptr, false, two_copies, one_layout,
         true, "layout"},
        {"one copy's layout under two lines, the other blank", Board::written, false, nullptr, false, two_copies,
         move_to_two, true, "layout"},
        {"blank, one copy", Board::blank, false, nullptr, false, one_copy, "", true},
        {"blank, two copies", Board::blank, true, nullptr, false, two_copies, "", true},
        {"torn, one copy", Board::torn, false, nullptr, false, one_copy, "", true},
        {"torn, two copies", Board::torn, true, nullptr, false, two_copies, "", true},
        {"one of two copies valid", Board::second_torn, true, nullptr, false, two_copies, "", false},
    };
    const std::string blank(0x10000, '\xFF');
    // The boards as the tools write them, per --image: one copy written
    // once, two copies written three times (NAND flags 1 and 2, NOR 0 and 1).
    std::map<std::string, std::pair<std::string, std::string>> boards;
    for (const char* type : {"nor", "nand"}) {
        for (const bool two : {false, true}) {
            dir.write("e0.img", blank);
            dir.write("e1.img", blank);
            dir.write("board.config", two ? two_copies : one_copy);
            for (int write = 0; write < (two ? 3 : 1); ++write)
                ASSERT_EQ(run("fw_setenv", {"--config=board.config", std::string("--image=") + type, "--batch=-"},
                              "serial#=0042\nethaddr=02:00:00:00:00:01\nwrite " + std::to_string(write) + "\n")
                              .status,
                          0);
            boards[std::string(type) + (two ? "2" : "1")] = {read_file(dir.path() / "e0.img"),
                                                             read_file(dir.path() / "e1.img")};
        }
    }
    for (const MismatchCase& c : cases) {
        for (const char* type : {"nor", "nand"}) {
            if (c.only != nullptr && std::string(c.only) != type)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", written with --image=" + type);
            auto [image0, image1] = boards[std::string(type) + (c.two ? "2" : "1")];
            switch (c.board) {
            case Board::blank:
                image0 = image1 = blank;
                break;
            case Board::torn:
                image0[0x2020] ^= 0x01;
                image1[0x6020] ^= 0x01;
                break;
            case Board::second_torn:
                image1[0x6020] ^= 0x01;
                break;
            case Board::first_flag_erased:
                image0[0x2004] = '\xFF';
                break;
            case Board::second_garbage:
                image1.replace(0x6000, 0x2000, std::string(0x2000, 'g'));
                break;
            case Board::written:
                break;
            }
            dir.write("e0.img", image0);
            dir.write("e1.img", image1);
            dir.write("read.config", c.read_with);
            const std::string image =
                std::string("--image=") + (c.other_type ? (std::string(type) == "nor" ? "nand" : "nor") : type);
            const bool refused = !c.lines.empty();

            const Result listing = run("fw_printenv", {"--config=read.config", image});
            EXPECT_EQ(listing.status, refused ? 1 : 0);
            EXPECT_EQ(listing.err,
                      std::string(c.defaults ? warning : "") + (c.defaults || !refused ? "" : "Warning: ") + c.lines);
            EXPECT_EQ(listing.out.find(c.defaults ? "ethaddr=00:00:00:00:00:00\n" : "serial#=0042\n") !=
                          std::string::npos,
                      true);
            if (refused) {
                const Result status = run("fw_printenv", {"--config=read.config", image, "--status"});
                EXPECT_EQ(status.status, 1);
                std::istringstream lines(c.lines);
                for (std::string line; std::getline(lines, line);)
                    EXPECT_NE(status.out.find(std::string(c.label) + ": " + line + "\n"), std::string::npos)
                        << status.out;
            }
            const Result set = run("fw_setenv", {"--config=read.config", image, "other", "1"});
            EXPECT_EQ(set.status, refused ? 1 : 0);
            EXPECT_EQ(set.err, refused ? c.lines : c.defaults ? warning : "");
            const bool untouched =
                read_file(dir.path() / "e0.img") == image0 && read_file(dir.path() / "e1.img") == image1;
            EXPECT_EQ(untouched, refused) << "written where nothing mismatches, else nothing";
        }
    }
}

// A listing of the default environment made for want of the board's own
// is no backup: under a mismatch every form of fw_printenv exits 1, and the
// save with its messages is refused when restored; blank flash lists the
// defaults with exit status 0, as ever. The library's fw_printenv goes on
// returning 0 (flash_search_test).
TEST_F(Tools, AListingOfTheDefaultsIsNoBackup)
{
    const std::string blank(0x10000, '\xFF');
    dir.write("e0.img", blank);
    dir.write("e1.img", blank);
    dir.write("fw_env.config", one_copy);
    const Result on_blank = printenv({});
    EXPECT_EQ(on_blank.status, 0);
    EXPECT_EQ(on_blank.err, warning);
    ASSERT_EQ(setenv({"--batch=-"}, "serial#=0042\nethaddr=02:00:00:00:00:01\n").status, 0);
    const std::string board = read_file(dir.path() / "e0.img");

    dir.write("fw_env.config", "e0.img 2000 1000 1000 2\n");
    const std::string line = size_line("e0.img", "0x2000", "0x1000", 1);
    const std::vector<std::vector<std::string>> forms = {{}, {"ethaddr"}, {"-n", "ethaddr"}};
    for (const auto& names : forms) {
        const Result listing = printenv(names);
        EXPECT_EQ(listing.status, 1) << names.size();
        EXPECT_EQ(listing.err, warning + line) << names.size();
        EXPECT_EQ(listing.out.find("00:00:00:00:00:00") != std::string::npos, true) << "the defaults";
    }
    const Result saved = printenv({});
    dir.write("fw_env.config", one_copy);
    // As `fw_printenv > saved.env 2>&1` saves it: the messages come first,
    // standard output being written at the end.
    dir.write("saved.env", saved.err + saved.out);
    for (const char* restore : {"--replace=saved.env", "--batch=saved.env"}) {
        const Result result = setenv({restore});
        EXPECT_EQ(result.status, 1) << restore;
        EXPECT_EQ(result.err, "fw_setenv: saved.env:1: this is a message of fw_printenv, not a variable: save with "
                              "2>/dev/null or without 2>&1\n")
            << restore;
    }
    EXPECT_TRUE(read_file(dir.path() / "e0.img") == board) << "nothing written";
}

// As the line says: saved with the one line, the copy's range erased, the
// saved variables restored with both lines.
TEST_F(Tools, ABoardOfOneCopyMovesToTwo)
{
    const std::string blank(0x10000, '\xFF');
    dir.write("e0.img", blank);
    dir.write("e1.img", blank);
    dir.write("fw_env.config", one_copy);
    ASSERT_EQ(setenv({"--batch=-"}, "serial#=0042\nethaddr=02:00:00:00:00:01\n").status, 0);
    const Result saved = printenv({});
    ASSERT_EQ(saved.status, 0);
    dir.write("saved.env", saved.out);
    std::string image0 = read_file(dir.path() / "e0.img");
    image0.replace(0x2000, 0x2000, std::string(0x2000, '\xFF'));
    dir.write("e0.img", image0);
    dir.write("fw_env.config", two_copies);
    EXPECT_EQ(setenv({"--replace=saved.env"}).status, 0);
    const Result moved = printenv({});
    EXPECT_EQ(moved.status, 0);
    EXPECT_EQ(moved.err, "");
    EXPECT_EQ(moved.out, saved.out);
}

TEST_F(Tools, ChangesThatChangeNothingExitZeroAndWriteNothing)
{
    // bootargs goes: a batch line cannot give the empty value it has.
    ASSERT_EQ(setenv({"--batch=-"}, "bootargs\nbootdelay 8\nx 1\n").status, 0);
    const std::string device0 = read_file(dir.path() / "nor0.img");
    const std::string device1 = read_file(dir.path() / "nor1.img");
    const Result listing = printenv({});
    ASSERT_EQ(listing.status, 0);
    // Every variable set to its value, in list order.
    std::string batch;
    std::istringstream entries(listing.out);
    for (std::string entry; std::getline(entries, entry);)
        batch += entry.replace(entry.find('='), 1, " ") + "\n";
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"NOSUCHVAR"}, ""},
        {{"x", "1"}, ""},
        {{"--batch=-"}, batch},
    };
    for (const auto& c : cases) {
        const Result result = setenv(c.args, c.input);
        EXPECT_EQ(result.status, 0) << c.args[0] << result.err;
        EXPECT_EQ(result.err, "") << c.args[0];
        // With two copies any write would go to the other copy and flip the
        // flags.
        EXPECT_TRUE(read_file(dir.path() / "nor0.img") == device0 && read_file(dir.path() / "nor1.img") == device1)
            << c.args[0] << ": nothing written";
    }
}

TEST_F(Tools, BadBatchLinesAreRefused)
{
    EXPECT_EQ(setenv({"--batch=-"}, "a 1\n b 2\n").err,
              "fw_setenv: -:2: line begins with a blank or tab instead of a variable name\n");
    EXPECT_EQ(setenv({"--batch=-"}, "a 1\r\n\tb 2\r\n").err,
              "fw_setenv: -:2: line begins with a blank or tab instead of a variable name\n");
    EXPECT_EQ(setenv({"--batch=-"}, std::string("a 1\0x\n", 6)).err, "fw_setenv: -:1: line holds a NUL byte\n");
    EXPECT_EQ(setenv({"--batch=missing"}).err, "fw_setenv: missing: No such file or directory\n");
    EXPECT_EQ(read_file(dir.path() / "nor1.img"), std::string(0x2000, '\xFF'));
}

// Standard input open for writing only: the read error fails the batch,
// which never passes for an empty one.
TEST_F(Tools, ABatchThatCannotBeReadFails)
{
    const Result result =
        run("fw_setenv", {"--config=fw_env.config", "--image=nor", "--batch=-"}, "bootdelay 1\n", "stdout", O_WRONLY);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "fw_setenv: -: read error: " + env_test::error_text(EBADF) + "\n");
    EXPECT_TRUE(images_erased());
}

// Started with standard descriptors closed, as daemons start children: the
// store's opens never take their numbers, so no message reaches a device
// (two copies of unequal sizes are refused while both are open for
// writing, after the warning of the load), a change writes what it writes
// with every descriptor open, and only output written and lost fails.
TEST_F(Tools, ClosedStandardDescriptorsNeverReachTheFlash)
{
    ASSERT_EQ(setenv({"x", "1"}).status, 0);
    const std::string changed0 = read_file(dir.path() / "nor0.img");
    const std::string changed1 = read_file(dir.path() / "nor1.img");
    dir.write("unequal.config", "nor0.img 0 1000 1000\nnor1.img 0 800 1000\n");
    const std::string unequal = "--config=unequal.config";
    const std::string write_error = "fw_printenv: write error: " + env_test::error_text(EBADF) + "\n";
    const std::string read_error = "fw_setenv: -: read error: " + env_test::error_text(EBADF) + "\n";
    const struct {
        const char* tool;
        std::vector<std::string> args;
        std::vector<int> closed;
        int status;
        std::string out; // when standard output is open
        std::string err; // when standard error is open
        bool changed;    // the images hold x=1 as written above, else they stay erased
    } cases[] = {
        {"fw_setenv", {config, nor, "x", "1"}, {0, 1, 2}, 0, "", "", true},
        {"fw_setenv", {config, nor, "x", "1"}, {1}, 0, "", warning, true},
        {"fw_setenv", {config, nor, "x", "1"}, {2}, 0, "", "", true},
        {"fw_setenv", {config, nor, "x", "1"}, {0}, 0, "", warning, true},
        {"fw_setenv", {unequal, nor, "x", "1"}, {0, 1, 2}, 1, "", "", false},
        {"fw_setenv", {unequal, nor, "x", "1"}, {1, 2}, 1, "", "", false},
        {"fw_setenv", {unequal, "--image=nand", "x", "1"}, {2}, 1, "", "", false},
        {"fw_printenv", {config, nor}, {1}, 1, "", warning + write_error, false},
        {"fw_printenv", {config, nor, "-n", "bootdelay"}, {0, 1}, 1, "", warning + write_error, false},
        {"fw_printenv", {config, nor, "-n", "bootdelay"}, {0, 2}, 0, "3\n", "", false},
        // A standard input closed is no empty file: nothing is replaced.
        {"fw_setenv", {config, nor, "--batch=-"}, {0}, 1, "", read_error, false},
        {"fw_setenv", {config, nor, "--replace", "-"}, {0, 1}, 1, "", read_error, false},
    };
    for (const auto& c : cases) {
        std::string command = c.tool;
        for (const std::string& arg : c.args)
            command += " " + arg;
        for (const int descriptor : c.closed)
            command += " " + std::to_string(descriptor) + ">&-";
        erase_images();
        const Result result = run(c.tool, c.args, "", "stdout", O_RDONLY, c.closed);
        EXPECT_EQ(result.status, c.status) << command;
        if (std::ranges::find(c.closed, 1) == c.closed.end()) {
            EXPECT_EQ(result.out, c.out) << command;
        }
        if (std::ranges::find(c.closed, 2) == c.closed.end()) {
            EXPECT_EQ(result.err, c.err) << command;
        }
        if (c.changed) {
            EXPECT_TRUE(read_file(dir.path() / "nor0.img") == changed0 &&
                        read_file(dir.path() / "nor1.img") == changed1)
                << command << ": the images as with every descriptor open";
        } else {
            EXPECT_TRUE(images_erased()) << command << ": nothing written";
        }
    }
}

// The longest wait the options allow, a day, is taken.
TEST_F(Tools, TheLongestLockTimeoutIsTaken)
{
    for (const char* timeout : {"--lock-timeout=86400", "--lock-timeout=86400.000"}) {
        const Result result = setenv({timeout, "bootdelay", "5"});
        EXPECT_EQ(result.status, 0) << timeout << ": " << result.err;
        EXPECT_EQ(printenv({timeout, "-n", "bootdelay"}).out, "5\n") << timeout;
    }
}

TEST_F(Tools, MissingOrShortImagesAreErrors)
{
    dir.write("fw_env.config", "nor0.img 0 1000 1000\nnone.img 0 1000 1000\n");
    Result result = printenv({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Cannot access MTD device none.img: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.img"));

    // An image file shorter than what the configuration reserves in it is
    // refused before anything is read, by either tool and with either type.
    dir.write("short.img", std::string(0x2000, '\xFF'));
    struct Case {
        std::string config;
        std::string err; // empty: the file is long enough
    };
    const Case cases[] = {
        {"short.img 0 1000 10000\n",
         "short.img is 8192 bytes; the configuration needs 65536 (reserved range up to 0x10000)\n"},
        {"nor0.img 0 1000 1000\nshort.img 1000 1000 1000 2\n",
         "short.img is 8192 bytes; the configuration needs 12288 (reserved range up to 0x3000)\n"},
        {"short.img 0 1000 1000 2\n", ""},
        {"short.img 1000 1000 1000\n", ""},
    };
    for (const Case& test : cases) {
        dir.write("fw_env.config", test.config);
        for (const char* tool : {"fw_printenv", "fw_setenv"}) {
            for (const char* image : {"--image=nor", "--image=nand"}) {
                result = run(tool, {"--config=fw_env.config", image, "bootdelay", "1"});
                const std::string command = std::string(tool) + " " + image + " on " + test.config;
                if (test.err.empty()) {
                    EXPECT_EQ(result.err.find("short.img"), std::string::npos) << command << result.err;
                    continue;
                }
                EXPECT_EQ(result.status, 1) << command;
                EXPECT_EQ(result.err, test.err) << command;
                EXPECT_EQ(read_file(dir.path() / "short.img"), std::string(0x2000, '\xFF')) << command;
            }
        }
        dir.write("short.img", std::string(0x2000, '\xFF'));
    }
}

// --status tells why a change did not survive: the blank images give the
// defaults (exit 1), after a change copy 1 is current and copy 0 next.
TEST_F(Tools, StatusReportsTheCopies)
{
    const std::string scheme = "flag scheme: boolean (NOR; the current copy has 1, the obsolete one 0)\n";
    Result status = printenv({"--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out, "copy 0: NOR flash image file nor0.img offset 0x0: CRC bad, flag 255\n"
                          "copy 1: NOR flash image file nor1.img offset 0x0: CRC bad, flag 255\n" +
                              scheme +
                              "current: none (no copy has a good CRC); the default environment is used\n"
                              "next change written to: copy 1 (nor1.img offset 0x0)\n");
    EXPECT_EQ(status.err, "");

    ASSERT_EQ(setenv({"bootdelay", "1"}).status, 0);
    ASSERT_EQ(setenv({"bootdelay", "2"}).status, 0);
    status = printenv({"--status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "copy 0: NOR flash image file nor0.img offset 0x0: CRC good, flag 1\n"
                          "copy 1: NOR flash image file nor1.img offset 0x0: CRC good, flag 0\n" +
                              scheme + "current: copy 0\nnext change written to: copy 1 (nor1.img offset 0x0)\n");

    const auto usage = [](const std::string& problem) {
        return "fw_printenv: " + problem + "\nTry 'fw_printenv --help' for more information.\n";
    };
    EXPECT_EQ(printenv({"--status", "bootdelay"}).err, usage("--status takes no names"));
    EXPECT_EQ(printenv({"--status=yes"}).err, usage("option '--status' takes no value"));
    EXPECT_EQ(run("fw_setenv", {"--status"}).err,
              "fw_setenv: unknown option '--status'\nTry 'fw_setenv --help' for more information.\n");
}

// Image files of 4 GiB (a whole-chip dump) open and seek on a 32-bit
// controller as on a 64-bit host.
TEST_F(Tools, AnImageFileOf4GiBHoldsTheEnvironment)
{
    constexpr off_t size = off_t{1} << 32;
    const std::string big = dir.write("big.img", "");
    ASSERT_EQ(::truncate(big.c_str(), size), 0) << std::strerror(errno);
    dir.write("fw_env.config", "big.img 1000 1000 1000\n");
    const Result set = setenv({"x", "1"});
    EXPECT_EQ(set.status, 0) << set.err;
    const Result value = printenv({"-n", "x"});
    EXPECT_EQ(value.out, "1\n");
    EXPECT_EQ(value.err, "");
    struct stat status {};
    ASSERT_EQ(::stat(big.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, size) << "an image file is never extended or cut";
}

// A block device's bytes in a file (a card's dump): two copies counted back
// from its end, written in place; nothing else of the file changes.
TEST_F(Tools, ABlockImageHoldsTwoCopiesFromItsEnd)
{
    const std::string disk(0x10000, '\x5A');
    dir.write("disk.img", disk);
    dir.write("fw_env.config", "disk.img -0x4000 0x2000 0x2000\ndisk.img -0x2000 0x2000 0x2000\n");
    const std::vector<std::string> block = {"--config=fw_env.config", "--image=block"};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), block.begin(), block.end());
        return args;
    };
    EXPECT_EQ(run("fw_setenv", with({"bootdelay", "5"})).status, 0);
    ASSERT_EQ(run("fw_setenv", with({"bootdelay", "6"})).status, 0);
    const Result value = run("fw_printenv", with({"-n", "bootdelay"}));
    EXPECT_EQ(value.out, "6\n");
    EXPECT_EQ(value.err, "");
    const Result status = run("fw_printenv", with({"--status"}));
    EXPECT_EQ(status.out, "copy 0: block device image file disk.img offset 0xc000 (-0x4000): CRC good, flag 1\n"
                          "copy 1: block device image file disk.img offset 0xe000 (-0x2000): CRC good, flag 0\n"
                          "flag scheme: boolean (NOR; the current copy has 1, the obsolete one 0)\n"
                          "current: copy 0\n"
                          "next change written to: copy 1 (disk.img offset 0xe000 (-0x2000))\n");
    EXPECT_EQ(read_file(dir.path() / "disk.img").substr(0, 0xc000), disk.substr(0, 0xc000));
    // Read as a NOR flash image, the file holds the same copies: an offset
    // counts back from the end of any kind of device.
    const Result as_nor = run("fw_printenv", {"--config=fw_env.config", "--image=nor", "-n", "bootdelay"});
    EXPECT_EQ(as_nor.status, 0);
    EXPECT_EQ(as_nor.out, "6\n");
}

// Two copies whose buffers together are more than a 32-bit process can
// address: the copy whose buffer cannot be had is named by its own size.
TEST_F(Tools, CopiesLargerThanTheAddressSpaceFailWithTheirSize)
{
    if (sizeof(void*) > 4)
        GTEST_SKIP() << "a 64-bit process has the room";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends a process whose allocation fails";
#endif
    for (const std::uint32_t image_size : {0x7FFFFFF8U, 0x7FFFFFF0U}) {
        std::string lines;
        for (const char* image : {"s0.img", "s1.img"}) {
            ASSERT_EQ(::truncate(dir.write(image, "").c_str(), off_t{1} << 31), 0) << std::strerror(errno);
            // Erase blocks of 8 bytes, as many as the image needs.
            lines += std::string(image) + " 0 " + test_support::hex(image_size) + " 8 " +
                     test_support::hex(image_size / 8) + "\n";
        }
        dir.write("fw_env.config", lines);
        const Result result = printenv({});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Not enough memory for environment (" + std::to_string(image_size) + " bytes)\n");
    }
}

// The store's line gives the reason alone; the tool names the file. A file
// that is read but refused is named by the store's own line.
TEST_F(Tools, AConfigurationThatCannotBeReadIsNamed)
{
    for (const char* tool : {"fw_printenv", "fw_setenv"}) {
        const Result result = run(tool, {"--config=nowhere", "--image=nor", "bootdelay", "1"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Cannot parse config file: No such file or directory\n" + std::string(tool) +
                                  ": configuration file nowhere: No such file or directory\n");
    }
    dir.write("fw_env.config", "nor0.img 0 1000\n");
    const Result refused = printenv({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.find("configuration file"), std::string::npos) << refused.err;
}

// A configuration that is not text is refused at its first NUL byte:
// /dev/zero, which has no end, ends the command at once.
TEST_F(Tools, AConfigurationThatIsNotTextIsRefused)
{
    const Result result = run("fw_printenv", {"--config=/dev/zero", "--image=nor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "/dev/zero:1: line holds a NUL byte\nCannot parse config file: Invalid argument\n");
}

// Standard output on a full disk: every form of output fails the command
// with one line, never an exit status 0 over an empty backup. The listing
// of a large environment fails in its own write, the others at the exit.
TEST_F(Tools, OutputThatCannotBeWrittenFailsTheCommand)
{
    dir.write("big0.img", std::string(0x10000, '\xFF'));
    dir.write("big.config", "big0.img 0 8000 8000\n");
    ASSERT_EQ(setenv({"bootdelay", "4"}).status, 0);
    ASSERT_EQ(run("fw_setenv", {"--config=big.config", "--image=nor", "big", std::string(20000, 'b')}).status, 0);
    struct Case {
        const char* tool;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"fw_printenv", {"--config=fw_env.config", "--image=nor"}},
        {"fw_printenv", {"--config=big.config", "--image=nor"}},
        {"fw_printenv", {"--config=fw_env.config", "--image=nor", "bootdelay"}},
        {"fw_printenv", {"--config=fw_env.config", "--image=nor", "-n", "bootdelay"}},
        {"fw_printenv", {"--config=fw_env.config", "--image=nor", "--status"}},
        {"fw_printenv", {"--help"}},
        {"fw_printenv", {"--version"}},
        {"fw_setenv", {"--help"}},
        {"fw_setenv", {"--version"}},
    };
    for (const Case& test : cases) {
        std::string command = test.tool;
        for (const std::string& arg : test.args)
            command += " " + arg;
        ASSERT_EQ(run(test.tool, test.args).status, 0) << command << " works on a file";
        const Result full = run(test.tool, test.args, "", "/dev/full");
        EXPECT_EQ(full.status, 1) << command;
        EXPECT_EQ(full.err, std::string(test.tool) + ": write error: " + std::strerror(ENOSPC) + "\n") << command;
    }
}

} // namespace
