/*
 * Runs the SEL-file implementation of the IPMI functions through its C interface, against raw SEL
 * files the tests write themselves. The fixture points IPMI_STANDIN_SEL at a file in a temporary
 * directory; a test fills that file, opens a context with GlobalParaInit, reads entries and
 * compares them byte for byte. The file must be written before the init, which reads it whole. The
 * environment is changed only while no second thread runs, because GlobalParaInit reads it and
 * setenv may not race with getenv.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "provider/sel/ipmi_util.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Entry = std::array<std::uint8_t, 20>;

// Record n of a test SEL: every byte distinct, so a misplaced byte shows.
Bytes record(std::uint8_t n)
{
    Bytes bytes(16);
    // record(1) holds 0x10 to 0x1F and record(3) 0x30 to 0x3F. n must stay below 16, or the cast
    // wraps and record(17) equals record(1).
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(n * 16 + i);
    return bytes;
}

class IpmiStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("IPMI_STANDIN_SEL", sel_path.c_str(), 1);
        // A console set in the developer's shell would otherwise make the channel count as
        // reachable.
        unsetenv("IPMI_STANDIN_CONSOLE");
    }
    void TearDown() override
    {
        // The context belongs to the thread, and the tests share one, so records left open here
        // would still be served in the next test.
        GlobalParaFin();
        unsetenv("IPMI_STANDIN_SEL");
        unsetenv("IPMI_STANDIN_CONSOLE");
    }
    void write_sel(const Bytes& bytes) const
    {
        // Opening truncates an earlier file, and the stream's destructor flushes and closes it
        // before the caller goes on to GlobalParaInit.
        std::ofstream out(sel_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // GlobalParaInit's result and what it wrote to standard error.
    static std::pair<int, std::string> init_capturing_stderr()
    {
        ::testing::internal::CaptureStderr();
        // Must run between the two capture calls; the capture takes the standard error of the
        // whole process, not just this thread's.
        const int result = GlobalParaInit();
        return {result, ::testing::internal::GetCapturedStderr()};
    }

    // The order of these three matters: dir is initialized from temp, and sel_path from dir.
    test_support::TempDir temp;
    const fs::path dir = temp.path();
    const std::string sel_path = (dir / "sel.bin").string();
};

TEST_F(IpmiStandin, ServesEachRecordBehindFourZeroBytes)
{
    Bytes sel;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        const Bytes r = record(n);
        sel.insert(sel.end(), r.begin(), r.end());
    }
    write_sel(sel);
    ASSERT_NE(GlobalParaInit(), 0);
    ASSERT_EQ(UtilSelGetCurrentNumberRecord(), 3);

    // The first and the last record, where an index counted from 0 would show.
    for (unsigned index : {1U, 3U}) {
        Entry entry;
        // The filler differs from zero, so the comparison fails if the four leading bytes are
        // merely left unwritten.
        entry.fill(0xAA);
        EXPECT_EQ(UtilNvramSelGetEntry(entry.data(), index), 0);
        Bytes expected(4, 0);
        const Bytes r = record(static_cast<std::uint8_t>(index));
        expected.insert(expected.end(), r.begin(), r.end());
        EXPECT_EQ(Bytes(entry.begin(), entry.end()), expected) << "index " << index;
    }

    GlobalParaFin();
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0);
}

TEST_F(IpmiStandin, IndexOutsideTheSelLeavesTheBufferUntouched)
{
    write_sel(record(1));
    ASSERT_NE(GlobalParaInit(), 0);
    // Just below the range, just past the single record, and the largest index, which a conversion
    // to int would turn into -1.
    for (unsigned index : {0U, 2U, UINT_MAX}) {
        Entry entry;
        entry.fill(0xAA);
        EXPECT_NE(UtilNvramSelGetEntry(entry.data(), index), 0) << "index " << index;
        for (std::uint8_t byte : entry)
            ASSERT_EQ(byte, 0xAA) << "index " << index;
    }
}

TEST_F(IpmiStandin, EmptyFileIsAnEmptySel)
{
    write_sel({});
    EXPECT_EQ(init_capturing_stderr(), std::make_pair(1, std::string()));
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0);
}

TEST_F(IpmiStandin, UnreadableFileFailsInitAndSaysWhy)
{
    struct Case {
        std::size_t length; // SIZE_MAX: no file at all
        std::string message;
    };
    // Besides the missing file, one byte short of one record and one byte more than two.
    const Case cases[] = {
        {SIZE_MAX, "cannot read SEL file " + sel_path + ": No such file or directory"},
        {15, "SEL file " + sel_path + " is 15 bytes long, not a multiple of 16"},
        {33, "SEL file " + sel_path + " is 33 bytes long, not a multiple of 16"},
    };
    for (const Case& c : cases) {
        // Returns false without an error when there is no file, as in the first round.
        fs::remove(sel_path);
        if (c.length != SIZE_MAX)
            write_sel(Bytes(c.length, 0x11));
        EXPECT_EQ(init_capturing_stderr(), std::make_pair(0, "ipmi-standin: " + c.message + "\n"));
        EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0) << c.message;
    }
}

TEST_F(IpmiStandin, FailedInitClosesTheEarlierContext)
{
    write_sel(record(1));
    ASSERT_NE(GlobalParaInit(), 0);
    // Makes the second init fail; had it kept the first one's record, index 1 would still be
    // served below.
    fs::remove(sel_path);
    ASSERT_EQ(init_capturing_stderr().first, 0);
    Entry entry{};
    EXPECT_NE(UtilNvramSelGetEntry(entry.data(), 1), 0);
}

// An object manager's threads each open and close their own context: one
// thread's GlobalParaFin (or a failing GlobalParaInit) while another still
// reads leaves the reader's records as they were.
TEST_F(IpmiStandin, EachThreadKeepsItsOwnContext)
{
    write_sel(record(1));
    ASSERT_NE(GlobalParaInit(), 0);
    std::thread other([&] {
        EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0); // nothing opened here yet
        // A failing ASSERT leaves only this lambda; the test itself goes on to the join.
        ASSERT_NE(GlobalParaInit(), 0);
        EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 1);
        GlobalParaFin();
        fs::remove(sel_path);
        EXPECT_EQ(init_capturing_stderr().first, 0);
    });
    // From here on the other thread's close and failed init have both happened, and the file is
    // gone, so the record read below can only come from this thread's own context.
    other.join();

    Entry entry{};
    ASSERT_EQ(UtilSelGetCurrentNumberRecord(), 1);
    ASSERT_EQ(UtilNvramSelGetEntry(entry.data(), 1), 0);
    const Bytes r = record(1);
    EXPECT_TRUE(std::equal(r.begin(), r.end(), entry.begin() + 4));
}

// Many threads opening, reading and closing at once all read the file's
// records (run under ThreadSanitizer in the tsan preset).
TEST_F(IpmiStandin, ConcurrentContextsReadTheSameRecords)
{
    Bytes sel;
    for (std::uint8_t n = 1; n <= 4; ++n) {
        const Bytes r = record(n);
        sel.insert(sel.end(), r.begin(), r.end());
    }
    write_sel(sel);
    constexpr int thread_count = 8;
    // Holds each thread until all eight have arrived, so that their first inits overlap.
    std::latch start(thread_count);
    // Sized before the threads start and never resized: each thread writes only its own slot, so
    // no lock is needed, and the slots are read after the joins.
    std::vector<Bytes> seen(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 50; ++round) {
                Bytes read;
                if (GlobalParaInit() != 0) {
                    for (int i = 1; i <= UtilSelGetCurrentNumberRecord(); ++i) {
                        Entry entry{};
                        UtilNvramSelGetEntry(entry.data(), static_cast<unsigned>(i));
                        read.insert(read.end(), entry.begin() + 4, entry.end());
                    }
                    GlobalParaFin();
                }
                // A failed init leaves read empty, which also counts as a mismatch. The first
                // wrong round is kept for the report, while sel is stored only after all 50 rounds
                // match.
                if (read != sel) {
                    seen[static_cast<std::size_t>(t)] = read;
                    return;
                }
            }
            seen[static_cast<std::size_t>(t)] = sel;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const Bytes& s : seen)
        EXPECT_EQ(s, sel);
}

TEST_F(IpmiStandin, ConsoleIsTheFileNamedInTheEnvironment)
{
    EXPECT_EQ(UtilChannelAccessAble(), 0);
    EXPECT_LT(console_log("[%s] lost\n", "unit"), 0);

    const std::string console = (dir / "console").string();
    setenv("IPMI_STANDIN_CONSOLE", console.c_str(), 1);
    EXPECT_NE(UtilChannelAccessAble(), 0);
    // The result is the number of characters written: 7 for "[unit] ", 19 for the message and 1
    // for the newline make 27.
    EXPECT_EQ(console_log("[%s] Global Init failure\n", "unit"), 27);
    EXPECT_EQ(console_log("[%s] again\n", "unit"), 13);

    // Both lines are there without a flush, as console_log opens the file for appending and closes
    // it at each call.
    std::ifstream in(console);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text, "[unit] Global Init failure\n[unit] again\n");
}

} // namespace
