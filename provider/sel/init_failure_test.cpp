#include "provider/sel/init_failure.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "standins/ipmi_fake/ipmi_fake.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char line[] = "[cmpiIPMI_LogRecordProvider] Global Init failure\n";
constexpr std::uintmax_t line_size = sizeof line - 1;

class InitFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipmi_fake::reset();
        use_directory(dir_);
    }

    void TearDown() override { ipmi_provider::set_diagnostic_directory("/nv"); }

    void use_directory(const fs::path& dir)
    {
        directory_ = dir.string();
        ipmi_provider::set_diagnostic_directory(directory_.c_str());
    }

    // Runs the diagnostic; returns what it wrote to standard error.
    std::string report()
    {
        ::testing::internal::CaptureStderr();
        ipmi_provider::reportInitFailure();
        return ::testing::internal::GetCapturedStderr();
    }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static void write_sized(const fs::path& file, std::uintmax_t size, char fill)
    {
        std::ofstream(file, std::ios::binary) << std::string(size, fill);
    }

    test_support::TempDir temp_;
    const fs::path dir_ = temp_.path();
    std::string directory_;
};

TEST_F(InitFailureTest, ConsoleTakesTheLineWhenAvailable)
{
    ipmi_fake::set_channel_accessible(true);
    EXPECT_EQ(report(), line);
    ASSERT_EQ(ipmi_fake::count("console_log"), 1u);
    const ipmi_fake::Call& call = ipmi_fake::calls().back();
    EXPECT_EQ(call.format, "[%s] Global Init failure\n");
    EXPECT_EQ(call.text, line);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(InitFailureTest, OtherwiseTheLogIsCreatedWithTheLine)
{
    EXPECT_EQ(report(), line);
    EXPECT_EQ(ipmi_fake::count("console_log"), 0u);
    EXPECT_EQ(read(dir_ / "debug.log"), line);
    EXPECT_FALSE(fs::exists(dir_ / "debug.log.0"));
}

TEST_F(InitFailureTest, OnlyStandardErrorWhenTheDirectoryIsUnusable)
{
    std::ofstream(dir_ / "plain-file") << "x";
    const fs::path unusable[] = {dir_ / "missing", dir_ / "plain-file"}; // not writable as root too
    for (const fs::path& dir : unusable) {
        use_directory(dir);
        EXPECT_EQ(report(), line) << dir;
        EXPECT_FALSE(fs::exists(dir / "debug.log")) << dir;
    }
}

TEST_F(InitFailureTest, RotatesOnlyALogLargerThan128KiB)
{
    // Exactly 131072 bytes after the append: kept.
    write_sized(dir_ / "debug.log", 131072 - line_size, 'a');
    report();
    EXPECT_EQ(fs::file_size(dir_ / "debug.log"), 131072u);
    EXPECT_FALSE(fs::exists(dir_ / "debug.log.0"));

    // One byte more: it replaces the older generation.
    write_sized(dir_ / "debug.log.0", 10, 'o');
    write_sized(dir_ / "debug.log", 131073 - line_size, 'b');
    report();
    EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
    ASSERT_EQ(fs::file_size(dir_ / "debug.log.0"), 131073u);
    const std::string rotated = read(dir_ / "debug.log.0");
    EXPECT_EQ(rotated.front(), 'b');
    EXPECT_EQ(rotated.substr(rotated.size() - line_size), line);

    // The next diagnostic starts a new log.
    report();
    EXPECT_EQ(read(dir_ / "debug.log"), line);
}

} // namespace
