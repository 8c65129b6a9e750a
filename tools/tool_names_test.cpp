// The one tool program acts by the name it is started under: a link named
// fw_printenv or fw_setenv, anywhere, or nothing under any other name.
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Runs the one built program through a new symbolic link for each table row, passing --version,
// and compares exit status, standard output and standard error with the row's exact text.
struct NameCase {
    const char* name;
    int status;
    std::string out;
    std::string err;
};

TEST(ToolNames, TheNameStartedUnderChoosesTheCommand)
{
    const test_support::TempDir dir;
    // Begins with the closing quote, so a row supplies the opening quote and the bare name: main
    // cuts the directory off before printing. The wording must match the message in main.cpp.
    const std::string refused = "' is no command of this program: start it as fw_printenv or fw_setenv, the name it is "
                                "started under chooses the command\n";
    // The refused names extend or shorten a real one, so matching by prefix, suffix or substring
    // would fail here.
    const NameCase cases[] = {
        {"fw_printenv", 0, "fw_printenv " PROJECT_VERSION_TEXT "\n", ""},
        {"fw_setenv", 0, "fw_setenv " PROJECT_VERSION_TEXT "\n", ""},
        {"fw_env", 1, "", "'fw_env" + refused},
        {"fw_setenv.old", 1, "", "'fw_setenv.old" + refused},
        {"xfw_printenv", 1, "", "'xfw_printenv" + refused},
    };
    // A relative link target would be resolved from the temporary directory holding the link, not
    // from the test's working directory.
    const std::filesystem::path program = std::filesystem::absolute(FW_PRINTENV_PATH);
    for (const NameCase& tried : cases) {
        std::filesystem::create_symlink(program, dir.path() / tried.name);
        const test_support::ToolRun run{TOOL_EMULATOR, (dir.path() / tried.name).string(), {"--version"}, dir.path()};
        EXPECT_EQ(test_support::wait_tool(test_support::start_tool(run)), tried.status) << tried.name;
        EXPECT_EQ(test_support::read_file(dir.path() / "stdout"), tried.out) << tried.name;
        EXPECT_EQ(test_support::read_file(dir.path() / "stderr"), tried.err) << tried.name;
    }
}

} // namespace
