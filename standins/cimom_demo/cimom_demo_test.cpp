// End to end: the demo program loads the built provider libraries, which
// read the project's sample SEL through the IPMI stand-in library.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string, because the stream then yields no characters.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// exit_status is the exit code the shell passes on, or -1 when the shell did not exit normally.
// WEXITSTATUS lies between 0 and 255, so -1 cannot be confused with a real code.
struct DemoRun {
    int exit_status;
    std::string out;
    std::string err;
};

// Each test gets its own fixture object and so its own temporary directory, while the environment
// belongs to the whole process and is set again by SetUp.
class CimomDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The console takes the provider's diagnostic, so nothing reaches /nv.
        setenv("IPMI_STANDIN_CONSOLE", console.c_str(), 1);
        // The demo inherits this process's environment, so a SEL path set outside the tests would
        // otherwise reach runs that pass no --sel.
        unsetenv("IPMI_STANDIN_SEL");
    }
    void TearDown() override { unsetenv("IPMI_STANDIN_CONSOLE"); }

    // The demo run with these arguments (no word may hold a single quote).
    // CIMOM_DEMO_COMMAND is the demo, after its emulator in a cross build,
    // as words separated by '|'.
    DemoRun demo(const std::vector<std::string>& arguments) const
    {
        std::string command;
        // Each '|' closes one quoted word and opens the next: emulator|demo becomes 'emulator'
        // 'demo' once the outer quotes are added, so the shell keeps spaces within a word.
        for (char c : std::string_view(CIMOM_DEMO_COMMAND))
            command += c == '|' ? std::string("' '") : std::string(1, c);
        command = "'" + command + "'";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        const fs::path out = dir / "stdout", err = dir / "stderr";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
    }
    // The copy of the arguments is extended at the front because the demo stops reading options at
    // its command: {"get", "256"} becomes --sel, the sample, get, 256.
    DemoRun on_sample(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"--sel", SAMPLE_SEL});
        return demo(arguments);
    }

    // Members are initialised in declaration order, so temp has to stay before dir, and dir before
    // console.
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    const fs::path console = dir / "console";
};

// Position 4 of the sample: record ID 0x0100, a fan threshold event.
constexpr const char* record256 = R"(instance of IPMI_LogRecord {
    LogCreationClassName = "CIM_RecordLog";
    LogName = "IPMI SEL";
    CreationClassName = "CIM_LogRecord";
    RecordId = "256";
    MessageTimestamp = "20231115001320.000000+800";
    RecordData = "*65.0.256*0 1*2*32 13 84 101*32 0*4*4*65*true*1*82*5*10*32473*";
    RecordFormat = "*string IPMI_SensorNumber.IPMI_OwnerLUN.IPMI_OwnerID*uint8[2]IPMI_RecordID*uint8 IPMI_RecordType*uint8[4] IPMI_Timestamp*uint8[2]IPMI_GeneratorID*uint8 IPMI_EvMRev*uint8 IPMI_SensorType*uint8IPMI_SensorNumber*boolean IPMI_AssertionEvent*uint8 IPMI_EventType*uint8IPMI_EventData1*uint8 IPMI_EventData2*uint8 IPMI_EventData3*uint32 IANA*";
};
)";

TEST_F(CimomDemo, EnumeratesTheSampleSel)
{
    const std::pair<std::string, std::string> cases[] = {
        {"names", "names.txt"},
        {"instances", "instances.txt"},
    };
    for (const auto& [command, expected] : cases) {
        const DemoRun run = on_sample({command});
        EXPECT_EQ(run.exit_status, 0) << command;
        EXPECT_EQ(run.err, "") << command;
        EXPECT_EQ(run.out, read_file(fs::path(TESTDATA) / expected)) << command;
    }
}

// The walk from the log to its records and back.
TEST_F(CimomDemo, WalksFromTheLogToItsRecordsAndBack)
{
    // The same text serves two cases: enumerating the log and asking for the associators of record
    // 256 must both yield the log's one instance.
    const std::string log = read_file(fs::path(TESTDATA) / "log.txt");
    // Log and Record are references, which print as quoted paths; the quotes around their key
    // values therefore appear with a backslash.
    const std::string record256_reference =
        "instance of IPMI_LogManagesRecord {\n"
        R"(    Log = "root/cimv2:IPMI_RecordLog.InstanceID=\"IPMI:SEL\"";)"
        "\n"
        R"(    Record = "root/cimv2:IPMI_LogRecord.LogCreationClassName=\"CIM_RecordLog\",LogName=\"IPMI SEL\",)"
        R"(CreationClassName=\"CIM_LogRecord\",RecordId=\"256\",MessageTimeStamp=\"20231115001320.000000+800\"";)"
        "\n};\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"log"}, log},
        {{"associators"}, read_file(fs::path(TESTDATA) / "instances.txt")}, // every record
        {{"associators", "256"}, log},
        {{"associators", "4"}, ""}, // a position, no record ID of the sample
        {{"references", "256"}, record256_reference},
        {{"references", "65535"}, ""},
    };
    for (const auto& [arguments, expected] : cases) {
        const DemoRun run = on_sample(arguments);
        EXPECT_EQ(run.exit_status, 0) << arguments.back();
        EXPECT_EQ(run.err, "") << arguments.back();
        EXPECT_EQ(run.out, expected) << arguments.back();
    }
    const DemoRun all = on_sample({"references"});
    EXPECT_EQ(all.exit_status, 0);
    EXPECT_NE(all.out.find(record256_reference), std::string::npos);
    // Each instance block has one opening brace and its two quoted paths have none, so nine braces
    // mean nine associations.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '{'), 9);
}

TEST_F(CimomDemo, NamespaceOptionNamesThePaths)
{
    const DemoRun run = on_sample({"--namespace", "root/other", "names"});
    EXPECT_EQ(run.exit_status, 0);
    // Only the first line is compared. The namespace option shows there as the part before the
    // colon.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              R"(root/other:IPMI_LogRecord.LogCreationClassName="CIM_RecordLog",LogName="IPMI SEL",)"
              R"(CreationClassName="CIM_LogRecord",RecordId="16",)"
              R"(MessageTimeStamp="20231114221320.000000+800")");
}

TEST_F(CimomDemo, GetFindsARecordByItsIdNotItsPosition)
{
    // The record with ID 256 stands at position 4, so a lookup that counted positions would return
    // it for "4" and fail the second case.
    const std::pair<std::string, std::string> cases[] = {
        {"256", record256}, {"4", ""}, // a position, not a record ID of the sample
        {"65535", ""},                 // a free record ID
        {"70000", ""},                 // beyond 16 bits
        {"0x100", ""},                 // not decimal
    };
    for (const auto& [record_id, expected] : cases) {
        const DemoRun run = on_sample({"get", record_id});
        EXPECT_EQ(run.exit_status, 0) << record_id;
        EXPECT_EQ(run.err, "") << record_id;
        EXPECT_EQ(run.out, expected) << record_id;
    }
}

TEST_F(CimomDemo, MissingSelFileFailsWithTheDiagnostics)
{
    const std::string missing = (dir / "missing.sel").string();
    const DemoRun run = demo({"--sel", missing, "names"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ipmi-standin: cannot read SEL file " + missing +
                           ": No such file or directory\n"
                           "[cmpiIPMI_LogRecordProvider] Global Init failure\n"
                           "cimom-demo: names: CMPI status 1: Could not open the SEL: "
                           "GlobalParaInit failed\n");
    EXPECT_EQ(read_file(console), "[cmpiIPMI_LogRecordProvider] Global Init failure\n");
}

TEST_F(CimomDemo, UnloadableProviderFails)
{
    const std::string missing = (dir / "libmissing.so").string();
    // Each option is paired with a command its library serves, because the demo opens just the
    // library that the command needs.
    for (const auto& [option, command] : {std::pair{"--provider", "names"}, std::pair{"--log-provider", "log"}}) {
        const DemoRun run = on_sample({option, missing, command});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the loader's reason after the path is left open.
        EXPECT_EQ(run.err.rfind("cimom-demo: cannot load the provider: " + missing, 0), 0u) << run.err;
    }
    // Each library serves its own commands only.
    const DemoRun swapped = on_sample({"--log-provider", "/nonexistent/lib.so", "names"});
    EXPECT_EQ(swapped.exit_status, 0) << swapped.err;
}

TEST_F(CimomDemo, BadUsageSaysWhatIsWrong)
{
    // These runs need no SEL, since the demo checks its whole command line before it loads a
    // library. In {"names", "--sel"} the option comes after the command and so counts as a surplus
    // word.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no command given"},
        {{"list"}, "unknown command 'list'"},
        {{"get"}, "get needs a RECORDID"},
        {{"names", "extra"}, "unexpected argument 'extra'"},
        {{"get", "1", "2"}, "unexpected argument '2'"},
        {{"log", "1"}, "unexpected argument '1'"},
        {{"associators", "1", "2"}, "unexpected argument '2'"},
        {{"--bogus", "names"}, "unknown option '--bogus'"},
        {{"names", "--sel"}, "unexpected argument '--sel'"},
        {{"--sel"}, "option '--sel' needs an argument"},
    };
    for (const auto& [arguments, message] : cases) {
        const DemoRun run = demo(arguments);
        EXPECT_EQ(run.exit_status, 1) << message;
        EXPECT_EQ(run.out, "") << message;
        EXPECT_EQ(run.err, "cimom-demo: " + message + "\ntry 'cimom-demo --help'\n");
    }
}

TEST_F(CimomDemo, HelpAndVersion)
{
    const DemoRun help = demo({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("Usage: cimom-demo [OPTION]... COMMAND\n", 0), 0u);
    for (const char* option :
         {"--provider LIB", "--log-provider LIB", "--namespace NS", "--sel FILE", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The newline and two spaces in front tie each name to the start of a line in the command
    // list, so a mention elsewhere in the help does not count.
    for (const char* command : {"\n  names ", "\n  instances ", "\n  get RECORDID ", "\n  log ",
                                "\n  associators [RECORDID]\n", "\n  references [RECORDID]\n"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;

    const DemoRun version = demo({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "cimom-demo " CIMOM_DEMO_VERSION "\n");
}

} // namespace
