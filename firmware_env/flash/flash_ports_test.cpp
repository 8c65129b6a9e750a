#include "firmware_env/flash/flash_access.h"
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test works in a scratch directory of its own, so that file names
// stay as short as device paths must be; it is removed at the end.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_dir); }

    // Creates name in the scratch directory; returns the name.
    std::string make_file(const std::string& name, const Bytes& content)
    {
        dir.write(name, {reinterpret_cast<const char*>(content.data()), content.size()});
        return name;
    }

    static Bytes file_bytes(const std::string& path)
    {
        const std::string text = test_support::read_file(path);
        return {text.begin(), text.end()};
    }

    env_test::TempDir dir;
    std::filesystem::path previous_dir;
};

using MtdPortTest = ScratchDir;

TEST_F(MtdPortTest, RegularFileIsNoMtdDevice)
{
    fwenv::MtdPort port;
    const std::string path = make_file("img", Bytes(0x100, 0xFF));
    const fwenv::env_device row{path, 0, 0x40, 0x100, 1};
    Bytes buffer(0x40);

    const auto [result, message] = env_test::access_row(port, row, buffer, O_RDONLY);
    EXPECT_EQ(result, -1);
    // The kernel answers ENOTTY; qemu-user, which runs the cross-built
    // tests, does not pass unknown ioctls on and answers ENOSYS.
    EXPECT_TRUE(message == std::string("Cannot get MTD information: ") + std::strerror(ENOTTY) + "\n" + path +
                               " is not an MTD device\n" ||
                message == std::string("Cannot get MTD information: ") + std::strerror(ENOSYS) + "\n")
        << message;
}

TEST_F(MtdPortTest, OpensWithExactlyTheGivenFlags)
{
    fwenv::MtdPort port;
    const std::string path = make_file("img", Bytes(4, 0));
    const int fd = port.open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "no close-on-exec added";
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the open's O_NONBLOCK is cleared";
    EXPECT_EQ(port.close(fd), 0);
    struct stat status {};
    EXPECT_EQ(port.stat_path(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    errno = 0;
    EXPECT_EQ(port.stat_path("none", &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Opened by a program started with its standard streams closed, a device
// must not become one of them, where the program's messages would go into
// it; and no open waits, not even a FIFO's for its writer (an alarm ends
// the child should one wait). In a child, whose descriptors 0, 1 and 2 this
// test may close.
TEST_F(MtdPortTest, OpensAboveTheStandardStreamsWithoutWaiting)
{
    const std::string file = make_file("img", Bytes(4, 0));
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        for (int fd = 0; fd <= 2; ++fd)
            ::close(fd);
        fwenv::MtdPort port;
        int failures = 0;
        const auto check = [&](int fd, int flags) {
            const bool good = fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == (flags & O_CLOEXEC ? FD_CLOEXEC : 0) &&
                              (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
            failures += good ? 0 : 1;
        };
        for (const int flags : {O_RDONLY, O_RDWR | O_CLOEXEC}) {
            check(port.open(file.c_str(), flags), flags);
            check(port.open("fifo", flags), flags);
        }
        struct stat status {};
        ::stat("/dev/null", &status);
        check(port.open_lock("/dev/null", fwenv::identity_of(status)), O_CLOEXEC);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child waited in an open";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens that took a standard stream's number or kept O_NONBLOCK";
}

class ImageFilePortTest : public ScratchDir {
protected:
    // Device table of one row naming path, erase blocks of 0x100 bytes.
    void configure(const std::string& path, std::uint32_t offset, std::uint32_t image_size, std::uint32_t sectors)
    {
        rows[0] = fwenv::env_device{path, offset, image_size, 0x100, sectors};
    }

    // Reads or writes buffer as the one configured copy, as the store does.
    env_test::FlashOutcome access(Bytes& buffer, int mode)
    {
        return env_test::access_row(port, rows[0], buffer, mode, &type);
    }

    fwenv::ImageFilePort port{MTD_NANDFLASH};
    fwenv::env_device rows[2]{};
    std::uint8_t type = 0; // the MTD type the port showed
};

TEST_F(ImageFilePortTest, ReportsChosenTypeFileSizeAndConfiguredEraseSize)
{
    const std::string path = make_file("env.img", Bytes(0x300, 0));
    configure("env.img", 0, 0x100, 1);
    const int fd = port.open_device(rows[0], O_RDONLY);
    ASSERT_GE(fd, 0);
    mtd_info_user info{};
    ASSERT_EQ(port.get_info(fd, &info), 0);
    EXPECT_EQ(info.type, MTD_NANDFLASH);
    EXPECT_EQ(info.size, 0x300U);
    EXPECT_EQ(info.erasesize, 0x100U);
    std::int64_t position = 0x100;
    EXPECT_EQ(port.get_bad_block(fd, &position), 0);
    EXPECT_EQ(port.close(fd), 0);
}

TEST_F(ImageFilePortTest, EraseFillsTheRegionAndWritesReplaceBytes)
{
    const std::string path = make_file("env.img", Bytes(0x300, 0x00));
    configure(path, 0, 0x100, 1);
    const int fd = port.open_device(rows[0], O_RDWR);
    const erase_info_user middle{0x100, 0x100};
    ASSERT_EQ(port.erase(fd, &middle), 0);
    ASSERT_EQ(port.seek(fd, 0x100), 0x100);
    const Bytes data{0x0F, 0xF0};
    ASSERT_EQ(port.write(fd, data.data(), data.size()), 2);
    ASSERT_EQ(port.seek(fd, 0), 0);
    ASSERT_EQ(port.write(fd, data.data(), data.size()), 2) << "no erase needed: bytes are replaced";
    const erase_info_user misaligned{0x80, 0x100};
    errno = 0;
    EXPECT_EQ(port.erase(fd, &misaligned), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(port.close(fd), 0);

    Bytes expected(0x300, 0x00);
    std::fill(expected.begin() + 0x100, expected.begin() + 0x200, 0xFF);
    expected[0] = 0x0F;
    expected[1] = 0xF0;
    expected[0x100] = 0x0F;
    expected[0x101] = 0xF0;
    EXPECT_EQ(file_bytes(path), expected);
}

TEST_F(ImageFilePortTest, NeverCreatesOrExtendsAFile)
{
    const std::string short_file = make_file("short.img", Bytes(0x80, 0xFF));
    const struct {
        const char* name;
        std::string path;
        int mode;
        std::string message;
    } cases[] = {
        {"missing file, read", "missing.img", O_RDONLY,
         std::string("Can't open missing.img: ") + std::strerror(ENOENT) + "\n"},
        {"missing file, write", "missing.img", O_RDWR,
         std::string("Can't open missing.img: ") + std::strerror(ENOENT) + "\n"},
        {"directory", ".", O_RDONLY, std::string("Can't open .: ") + std::strerror(EINVAL) + "\n"},
        {"too short to read", short_file, O_RDONLY,
         "Read error on " + short_file + ": " + std::strerror(ENODATA) + "\n"},
        {"too short to write", short_file, O_RDWR,
         "MTD erase error on " + short_file + ": " + std::strerror(EINVAL) + "\n"},
    };
    for (const auto& c : cases) {
        configure(c.path, 0, 0x100, 1);
        Bytes buffer(0x100, 0x5A);
        const auto [result, message] = access(buffer, c.mode);
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        struct stat status {};
        EXPECT_EQ(::stat("missing.img", &status), -1) << c.name;
        EXPECT_EQ(file_bytes(short_file), Bytes(0x80, 0xFF)) << c.name;
    }
}

TEST_F(ImageFilePortTest, StoreWritesAndReadsANandImageFile)
{
    const std::string path = make_file("nor.img", Bytes(0x400, 0xFF));
    configure(path, 0x140, 0x80, 2); // inside the range of blocks 1 and 2
    Bytes image(0x80);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(access(image, O_RDWR).result, 0);

    Bytes expected(0x400, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin() + 0x140);
    EXPECT_EQ(file_bytes(path), expected);

    Bytes read_back(0x80, 0);
    const env_test::FlashOutcome read = access(read_back, O_RDONLY);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read_back, image);
    EXPECT_EQ(type, MTD_NANDFLASH);
}

} // namespace
