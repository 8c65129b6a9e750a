// A program that calls the store with its standard streams closed, as
// daemons and some init scripts start their children: no device, lock or
// configuration may take descriptor 0, 1 or 2, or a message the store
// prints while a device is open for writing (a read-back that does not
// match, the old flag's warning) would be written into the flash. The
// change runs in a child with 0, 1 and 2 closed, over image files, and
// leaves them byte for byte as the same change with the streams open.
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/variables.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::read_file;

enum class Fault {
    flag_not_cleared, // the one-byte write of the old copy's flag fails
    read_back_differs // what is read after the first write has its first byte changed
};

// The image files' port with one fault, which makes the store print while
// both devices are open for writing.
class FaultyImages final : public test_support::ForwardingPort {
public:
    explicit FaultyImages(Fault fault) : ForwardingPort(images_), fault_(fault) {}

    ssize_t read(int fd, void* buffer, std::size_t length) override
    {
        const ssize_t done = images_.read(fd, buffer, length);
        if (fault_ == Fault::read_back_differs && written_ && done > 1)
            static_cast<std::uint8_t*>(buffer)[0] ^= 0x01;
        return done;
    }
    ssize_t write(int fd, const void* buffer, std::size_t length) override
    {
        written_ = true;
        if (fault_ == Fault::flag_not_cleared && length == 1) {
            errno = EIO;
            return -1;
        }
        return images_.write(fd, buffer, length);
    }

private:
    fwenv::ImageFilePort images_{fwenv::ImageMedium::nor};
    Fault fault_;
    bool written_ = false;
};

class StandardStreams : public testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        dir.write("fw_env.config", "env0.img 0 1000 1000\nenv1.img 0 1000 1000\n");
        seed();
    }

    // Copy 1 current, so that the new copy goes to env0.img.
    void seed() const
    {
        const auto image = [](std::uint8_t flag) {
            const std::vector<std::uint8_t> bytes =
                env_test::make_image(0x1000, env_test::env_list({"a=1", "b=2"}), flag, false, 0xFF);
            return std::string(bytes.begin(), bytes.end());
        };
        dir.write("env0.img", image(fwenv::flag_obsolete_value));
        dir.write("env1.img", image(fwenv::flag_active_value));
    }
    std::string images() const { return read_file(dir.path() / "env0.img") + read_file(dir.path() / "env1.img"); }

    // The change a=3 in a child, its messages on standard error, closed or
    // sent nowhere: the child's exit status, 0 when the change succeeded.
    int change_in_child(bool streams_closed) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(2);
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
                ::close(fd);
            if (!streams_closed) {
                for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
                    if (::open("/dev/null", O_RDWR) != fd)
                        ::_exit(2);
            }
            FaultyImages port(GetParam());
            const fwenv::Environment env(port, "fw_env.config");
            const fwenv::VariableChange change{"a", "3"};
            ::_exit(fwenv::set_variables(env, {&change, 1}).result == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    env_test::TempDir dir;
};

TEST_P(StandardStreams, NoMessageReachesTheFlash)
{
    const int expected = change_in_child(false);
    ASSERT_NE(expected, 2);
    const std::string written = images();
    seed();
    EXPECT_EQ(change_in_child(true), expected);
    EXPECT_TRUE(images() == written) << "the images differ from those the change writes with its streams open";
}

INSTANTIATE_TEST_SUITE_P(Faults, StandardStreams, testing::Values(Fault::flag_not_cleared, Fault::read_back_differs),
                         [](const testing::TestParamInfo<Fault>& fault) {
                             return std::string(fault.param == Fault::flag_not_cleared ? "old_flag_not_cleared"
                                                                                       : "read_back_differs");
                         });

} // namespace
