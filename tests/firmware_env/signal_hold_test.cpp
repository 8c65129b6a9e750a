// fw_setenv's stop signals during a change, timed to the flash calls of a
// large batch: a port over the image files raises the signal itself at the
// nth erase or write (or read), in a child process that runs the change as
// the tool does. Once a change alters flash the signal is held: the child
// ends with the change's status and says so, and the images hold what an
// undisturbed run writes. Before that, the signal stops the child at once
// and nothing is written. With standard error a pipe whose reader is gone
// the line is lost, and the exit status is still the change's.
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/variables.h"
#include "tests/support/env_test_support.h"
#include "tools/fw_setenv_options.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::read_file;

enum class Call { read, erase, write };

// The image files' port, raising signal at the nth call of one kind, and
// failing the write that comes fail_write-th when that is set.
class SignalAtCall final : public test_support::ForwardingPort {
public:
    SignalAtCall(fwenv::FlashPort& images, Call call, unsigned nth, int signal, unsigned fail_write)
        : ForwardingPort(images), call_(call), nth_(nth), signal_(signal), fail_write_(fail_write)
    {}

    ssize_t read(int fd, void* buffer, std::size_t length) override
    {
        arrive(Call::read);
        return inner().read(fd, buffer, length);
    }
    ssize_t write(int fd, const void* buffer, std::size_t length) override
    {
        arrive(Call::write);
        if (fail_write_ != 0 && counts_[static_cast<int>(Call::write)] == fail_write_) {
            errno = EIO;
            return -1;
        }
        return inner().write(fd, buffer, length);
    }
    int erase(int fd, const erase_info_user* region) override
    {
        arrive(Call::erase);
        return inner().erase(fd, region);
    }
    // A block device's transfers.
    ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) override
    {
        arrive(Call::read);
        return inner().pread(fd, buffer, length, position);
    }
    ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) override
    {
        arrive(Call::write);
        if (fail_write_ != 0 && counts_[static_cast<int>(Call::write)] == fail_write_) {
            errno = EIO;
            return -1;
        }
        return inner().pwrite(fd, buffer, length, position);
    }

private:
    void arrive(Call call)
    {
        if (++counts_[static_cast<int>(call)] == nth_ && call == call_)
            ::raise(signal_);
    }

    Call call_;
    unsigned nth_;
    int signal_;
    unsigned fail_write_;
    unsigned counts_[3]{};
};

struct Layout {
    const char* name;
    fwenv::ImageMedium medium;
    const char* config;
};
const Layout two_nor{"two NOR copies", fwenv::ImageMedium::nor, "env0.img 0 4000 1000 4\nenv1.img 0 4000 1000 4\n"};
const Layout one_nor{"one NOR copy", fwenv::ImageMedium::nor, "env0.img 0 4000 1000 4\n"};
const Layout two_nand{"two NAND copies", fwenv::ImageMedium::nand, "env0.img 0 4000 1000 4\nenv1.img 0 4000 1000 4\n"};
const Layout one_nand{"one NAND copy", fwenv::ImageMedium::nand, "env0.img 0 4000 1000 4\n"};
const Layout two_block{"two copies on block devices", fwenv::ImageMedium::block,
                       "env0.img 0 4000 4000\nenv1.img 0 4000 4000\n"};

enum class Outcome {
    held,       // exit status 0, the line, the batch written
    held_fails, // exit status 1, the line after the store's messages
    stopped,    // the signal ends the process, nothing written
    unheld,     // an ignored signal: exit status 0, no line, the batch written
};

struct Case {
    const char* name;
    const Layout* layout;
    Call call;
    unsigned nth;
    int signal;
    Outcome outcome;
    unsigned fail_write = 0;
    bool error_pipe_closed = false; // standard error a pipe without a reader
};

void PrintTo(const Case& timing, std::ostream* out)
{
    *out << timing.name;
}

const fwenv_tools::Tool& tool = fwenv_tools::setenv_tool;

class SignalHold : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        for (const char* image : {"env0.img", "env1.img"})
            dir.write(image, std::string(0x4000, '\xFF'));
        dir.write("fw_env.config", GetParam().layout->config);
        // A valid environment to start from, so that nothing warns later.
        ASSERT_EQ(change_in_process({{"seeded", "yes"}}), "Warning: Bad CRC, using default environment\n");
        for (int change = 0; change < 300; ++change)
            batch.push_back({"v" + std::to_string(change), "value " + std::to_string(change)});
    }

    std::string images() const { return read_file(dir.path() / "env0.img") + read_file(dir.path() / "env1.img"); }

    // Applies changes to the images here, undisturbed; the store's messages.
    std::string change_in_process(const std::vector<fwenv::VariableChange>& changes) const
    {
        fwenv::ImageFilePort port(GetParam().layout->medium);
        env_test::MessageLog log;
        fwenv::Environment env(port, (dir.path() / "fw_env.config").string(), log);
        const int result = at_images([&] { return fwenv::set_variables(env, changes).result; });
        return result == 0 ? log.take() : "failed: " + log.take();
    }

    // The batch as fw_setenv runs it, in a child whose port raises the
    // signal: its wait status; its standard error in the file "stderr".
    int change_in_child() const
    {
        const Case& test = GetParam();
        const pid_t child = ::fork();
        if (child == 0) {
            int error = -1;
            if (test.error_pipe_closed) {
                int ends[2];
                if (::pipe(ends) == 0 && ::close(ends[0]) == 0)
                    error = ends[1];
            } else {
                error = ::open((dir.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            }
            if (error < 0 || ::dup2(error, STDERR_FILENO) < 0)
                ::_exit(127);
            if (test.outcome == Outcome::unheld)
                ::signal(test.signal, SIG_IGN);
            fwenv::ImageFilePort images(test.layout->medium);
            SignalAtCall port(images, test.call, test.nth, test.signal, test.fail_write);
            fwenv::Environment env(port, (dir.path() / "fw_env.config").string());
            ::_exit(at_images([&] {
                return fwenv_tools::run_operation(
                    tool, env, [&](const fwenv::Environment& e) { return fwenv::set_variables(e, batch); });
            }));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    // The images are named relative to the directory, which is the
    // working one meanwhile.
    template <typename Body>
    int at_images(Body body) const
    {
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        const int result = body();
        std::filesystem::current_path(before);
        return result;
    }

    env_test::TempDir dir;
    std::vector<fwenv::VariableChange> batch;
};

TEST_P(SignalHold, TheExitStatusTellsWhetherTheChangeIsInEffect)
{
    const Case& test = GetParam();
    const std::string seeded = images();
    const int status = change_in_child();
    const std::string written = images();
    const std::string held =
        std::string("fw_setenv: SIG") + sigabbrev_np(test.signal) + " held until the change was complete: ";
    // Nothing is heard through a pipe without a reader.
    const std::string err = read_file(dir.path() / "stderr");
    const auto heard = [&](const std::string& text) { return test.error_pipe_closed ? "" : text; };

    switch (test.outcome) {
    case Outcome::stopped:
        ASSERT_TRUE(WIFSIGNALED(status)) << err;
        EXPECT_EQ(WTERMSIG(status), test.signal);
        EXPECT_TRUE(written == seeded) << "nothing written";
        return;
    case Outcome::held_fails:
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(err.ends_with(heard("Error: can't write fw_env to flash\n" + held + "the change failed\n"))) << err;
        return;
    case Outcome::held:
    case Outcome::unheld:
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(err, test.outcome == Outcome::held ? heard(held + "the change is in effect\n") : "");
        // What the same batch writes undisturbed.
        for (const char* image : {"env0.img", "env1.img"})
            dir.write(image, seeded.substr(image == std::string("env0.img") ? 0 : 0x4000, 0x4000));
        ASSERT_EQ(change_in_process(batch), "");
        EXPECT_TRUE(written == images()) << "the images hold the batch, byte for byte";
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timings, SignalHold,
    testing::Values(
        Case{"two_nor_sigint_in_the_erase", &two_nor, Call::erase, 1, SIGINT, Outcome::held},
        Case{"two_nor_sigterm_in_the_write", &two_nor, Call::write, 1, SIGTERM, Outcome::held},
        Case{"two_nor_sighup_in_the_old_flag", &two_nor, Call::write, 2, SIGHUP, Outcome::held},
        Case{"one_nor_sigquit_in_the_erase", &one_nor, Call::erase, 1, SIGQUIT, Outcome::held},
        Case{"one_nor_sigint_in_the_write", &one_nor, Call::write, 1, SIGINT, Outcome::held},
        Case{"two_nand_sigint_in_the_third_erase", &two_nand, Call::erase, 3, SIGINT, Outcome::held},
        Case{"one_nand_sigterm_in_the_last_write", &one_nand, Call::write, 4, SIGTERM, Outcome::held},
        Case{"two_nor_sigint_in_a_write_that_fails", &two_nor, Call::erase, 1, SIGINT, Outcome::held_fails, 1},
        Case{"two_nor_sigint_while_the_copies_are_read", &two_nor, Call::read, 1, SIGINT, Outcome::stopped},
        Case{"one_nand_sigterm_while_the_copy_is_read", &one_nand, Call::read, 2, SIGTERM, Outcome::stopped},
        Case{"two_nor_ignored_sighup_in_the_erase", &two_nor, Call::erase, 1, SIGHUP, Outcome::unheld},
        Case{"two_nor_sigint_in_the_write_with_no_reader_of_the_line", &two_nor, Call::write, 1, SIGINT, Outcome::held,
             0, true},
        Case{"one_nand_sigint_in_a_write_that_fails_with_no_reader_of_the_lines", &one_nand, Call::erase, 1, SIGINT,
             Outcome::held_fails, 1, true},
        Case{"two_block_sigterm_in_the_write", &two_block, Call::write, 1, SIGTERM, Outcome::held},
        Case{"two_block_sighup_in_the_old_flag", &two_block, Call::write, 2, SIGHUP, Outcome::held},
        Case{"two_block_sigint_in_a_write_that_fails", &two_block, Call::write, 1, SIGINT, Outcome::held_fails, 1},
        Case{"two_block_sigint_while_the_copies_are_read", &two_block, Call::read, 1, SIGINT, Outcome::stopped}),
    [](const testing::TestParamInfo<Case>& timing) { return std::string(timing.param.name); });

// A boot partition's force_ro switch, cleared for the change, is set back
// to 1 whatever arrives meanwhile: a signal is held until the device is
// closed, the switch set again, and the change is complete. In a child, as
// fw_setenv runs it; the child's exit status tells what the switch holds.
TEST(SignalHoldOnBlockDevices, TheSwitchIsSetBackBeforeTheSignalActs)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        env_test::TempDir dir;
        const std::string config = dir.write("fw_env.config", "/dev/mmcblk0boot0 -0x2000 0x2000 0x2000\n");
        const pid_t child = ::fork();
        if (child == 0) {
            if (::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO) < 0)
                ::_exit(127);
            flash_sim::FlashSim sim;
            flash_sim::Geometry boot = flash_sim::block_device(0x8000);
            boot.force_ro = true;
            sim.add_device("/dev/mmcblk0boot0", boot);
            SignalAtCall port(sim, Call::write, 1, signal, 0);
            fwenv::Environment env(port, config);
            const std::vector<fwenv::VariableChange> change{{"a", "1"}};
            const int status = fwenv_tools::run_operation(
                tool, env, [&](const fwenv::Environment& e) { return fwenv::set_variables(e, change); });
            // Still held: the signal acts only when the process would go on.
            ::_exit(status == 0 && sim.force_ro("/dev/mmcblk0boot0") == true ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the change and the switch set back to 1";
    }
}

} // namespace
