// Many fw_setenv and fw_printenv processes at once on one environment in
// flash image files, as scripts and services run them on a controller: no
// change that reported success may be lost, no reader may see a copy being
// rewritten, and a writer that cannot get the devices waits, then gives up
// with its message.
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::read_file;

struct Layout {
    const char* name;
    const char* config;
};

// Each test gets its own directory with fresh images, on which the tools run as child processes. A
// pid from start is handed to wait once, and the child's output is read after that.
class Concurrency : public testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        dir.write("fw_env.config", GetParam().config);
        // Both files are made for every layout, even one that names nor0.img alone, because
        // images() reads both.
        for (const char* image : {"nor0.img", "nor1.img"})
            dir.write(image, std::string(0x2000, '\xFF'));
        // A first change, so that readers have a valid copy from here on.
        ASSERT_EQ(wait(start(FW_SETENV_PATH, {"seeded", "yes"}, "seed")), 0) << read_file(dir.path() / "seed.err");
    }

    // Returns without waiting for the child. The name picks its .out and .err files, so children
    // running at once need different names.
    pid_t start(const char* program, std::vector<std::string> args, const std::string& name) const
    {
        args.insert(args.begin(), {"--config=fw_env.config", "--image=nor"});
        return test_support::start_tool(
            {TOOL_EMULATOR, program, std::move(args), dir.path(), "stdin", name + ".out", name + ".err"});
    }
    static int wait(pid_t child) { return test_support::wait_tool(child); }
    std::string output(const std::string& name, const char* stream = "out") const
    {
        return read_file(dir.path() / (name + "." + stream));
    }
    std::string images() const { return read_file(dir.path() / "nor0.img") + read_file(dir.path() / "nor1.img"); }

    test_support::TempDir dir;
};

// Each writer sets a variable of its own, to a value that differs in every round. A writer that
// rewrote the environment from a stale copy would undo another's change, and the listing after the
// round would lack that entry.
TEST_P(Concurrency, EveryChangeThatSucceededIsKeptAndReadersSeeWholeCopies)
{
    constexpr int rounds = 4;
    constexpr int writers = 16;
    constexpr int readers = 8;
    for (int round = 0; round < rounds; ++round) {
        std::vector<pid_t> started_writers;
        std::vector<pid_t> started_readers;
        for (int writer = 0; writer < writers; ++writer) {
            const std::string name = "w" + std::to_string(writer);
            started_writers.push_back(start(FW_SETENV_PATH, {name, "round" + std::to_string(round)}, name));
            // Readers start in between the writers, so that they can overlap: writers 0, 2 and so
            // on to 14 give r0 to r7, the 8 readers waited for below. The two constants must keep
            // this ratio.
            if (writer % 2 == 0) {
                const std::string reader = "r" + std::to_string(writer / 2);
                started_readers.push_back(start(FW_PRINTENV_PATH, {"seeded"}, reader));
            }
        }
        for (int writer = 0; writer < writers; ++writer) {
            const std::string name = "w" + std::to_string(writer);
            EXPECT_EQ(wait(started_writers[static_cast<std::size_t>(writer)]), 0) << output(name, "err");
        }
        for (int reader = 0; reader < readers; ++reader) {
            const std::string name = "r" + std::to_string(reader);
            EXPECT_EQ(wait(started_readers[static_cast<std::size_t>(reader)]), 0) << output(name, "err");
            // No writer touches seeded, so the text must match exactly, whichever changes were
            // already in place when the reader ran.
            EXPECT_EQ(output(name), "seeded=yes\n") << "round " << round;
            EXPECT_EQ(output(name, "err"), "") << "round " << round;
        }

        ASSERT_EQ(wait(start(FW_PRINTENV_PATH, {}, "all")), 0) << output("all", "err");
        const std::string all = output("all");
        for (int writer = 0; writer < writers; ++writer) {
            // The equals sign keeps w1 from matching the entry of w11, and the round number keeps
            // a value left from an earlier round from passing.
            const std::string entry = "w" + std::to_string(writer) + "=round" + std::to_string(round) + "\n";
            EXPECT_NE(all.find(entry), std::string::npos) << entry << "missing after round " << round << ":\n" << all;
        }
    }
}

TEST_P(Concurrency, HeldLockMakesOthersWaitThenGiveUp)
{
    const std::string before = images();
    // O_CLOEXEC matters: a flock lock lasts until every descriptor of the same open file is
    // closed, so a child that inherited this one could keep the lock after the close below.
    const int held = ::open((dir.path() / "nor0.img").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    for (const char* program : {FW_SETENV_PATH, FW_PRINTENV_PATH}) {
        // The 0.2 is in seconds, hence the 200 ms in the expected message. fw_printenv gets the
        // list without its last word, since it takes no value.
        const std::vector<std::string> args{"--lock-timeout=0.2", "seeded", "no"};
        const bool setenv = program == std::string(FW_SETENV_PATH);
        EXPECT_EQ(wait(start(program, setenv ? args : std::vector<std::string>(args.begin(), args.end() - 1), "late")),
                  1);
        EXPECT_EQ(
            output("late", "err"),
            "Timed out after 200 ms waiting for the lock on nor0.img: another process is using the environment\n");
        EXPECT_EQ(output("late"), "");
    }
    // Compared as a bool, so that a failure does not print the binary images.
    EXPECT_TRUE(images() == before) << "nothing written";

    // With the default bound a writer waits for the holder, then goes on.
    const pid_t waiting = start(FW_SETENV_PATH, {"seeded", "later"}, "waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and does not reap it, so the wait
    // after the close can still collect its status.
    EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "the writer must wait for the lock";
    ::close(held);
    EXPECT_EQ(wait(waiting), 0) << output("waiting", "err");
    ASSERT_EQ(wait(start(FW_PRINTENV_PATH, {"seeded"}, "after")), 0);
    EXPECT_EQ(output("after"), "seeded=later\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, Concurrency,
                         testing::Values(Layout{"two_copies", "nor0.img 0 1000 1000\nnor1.img 0 1000 1000\n"},
                                         Layout{"one_copy", "nor0.img 0 1000 1000\n"},
                                         Layout{"two_copies_in_one_file",
                                                "nor0.img 0 1000 1000\nnor0.img 1000 1000 1000\n"}),
                         [](const testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

} // namespace
