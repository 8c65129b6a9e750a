// Replays every input kept in fuzz/corpus through the fuzz targets' entry
// functions, so the normal and sanitizer builds run them again.
#include "fuzz/fuzz_entries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Nothing about the result is compared: an input passes when entry returns without a crash, a
// sanitizer abort or a failed check. The assertions return from this helper alone.
void replay(const char* target, void (*entry)(const std::uint8_t*, std::size_t))
{
    const char* source = std::getenv("SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "SOURCE_DIR names the source tree";
    const std::filesystem::path corpus = std::filesystem::path(source) / "fuzz" / "corpus" / target;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    bool any = false;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::ifstream stream(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(stream), {}};
        SCOPED_TRACE(file.path().string());
        // Keeps what the entry function prints out of the test log. googletest allows one stdout
        // capture at a time, so each must be ended before the next file.
        CaptureStdout();
        entry(input.data(), input.size());
        GetCapturedStdout();
        any = true;
    }
    // Without this, a corpus directory with no files in it would pass without running anything.
    EXPECT_TRUE(any) << "empty corpus " << corpus;
}

TEST(FuzzCorpus, Config)
{
    replay("config", fwenv_fuzz::run_config_input);
}

TEST(FuzzCorpus, Variables)
{
    replay("variables", fwenv_fuzz::run_variables_input);
}

} // namespace
