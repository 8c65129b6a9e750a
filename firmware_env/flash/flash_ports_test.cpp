#include "firmware_env/config.h"
#include "firmware_env/copy_status.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/variables.h"
#include "tests/support/env_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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
        // The old directory has to be noted before the change, since TearDown returns to it. The
        // working directory belongs to the whole process, so relative names resolve here in every
        // thread.
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // Runs before the members are destroyed, so the process has left the scratch directory by the
    // time dir goes.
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
        // A device's reads and writes must wait as asked, so O_NONBLOCK is
        // cleared; a lock's directory, which nobody reads, may keep it.
        const auto check = [&](int fd, int flags, bool blocking = true) {
            const bool good = fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == (flags & O_CLOEXEC ? FD_CLOEXEC : 0) &&
                              (!blocking || (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0);
            failures += good ? 0 : 1;
        };
        for (const int flags : {O_RDONLY, O_RDWR | O_CLOEXEC}) {
            check(port.open(file.c_str(), flags), flags);
            check(port.open("fifo", flags), flags);
        }
        struct stat status {};
        ::stat("/dev/null", &status);
        check(port.open_lock("/dev/null", fwenv::identity_of(status)), O_CLOEXEC, false);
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

    fwenv::ImageFilePort port{fwenv::ImageMedium::nand};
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
    // Reading 0x100 bytes from a file of 0x80 would pass its end and gives ENODATA; writing fails
    // sooner, at the erase, whose region also ends past the file. The directory can be opened
    // read-only but is then turned away for not being a regular file. After each case the disk is
    // checked too: the missing file is still missing and the short one still holds its 0x80 bytes.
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

    // The image fills 0x140 to 0x1BF, within block 1; the bytes round it must still be 0xFF.
    Bytes expected(0x400, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin() + 0x140);
    EXPECT_EQ(file_bytes(path), expected);

    // Zeroed first, so that a match with image can only come from the read.
    Bytes read_back(0x80, 0);
    const env_test::FlashOutcome read = access(read_back, O_RDONLY);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read_back, image);
    EXPECT_EQ(type, MTD_NANDFLASH);
}

// ---- What sysfs tells, in a tree of the test's own -------------------------

// The directory of a device number under a sysfs root, as the kernel lays
// it out: root/dev/char/MAJOR:MINOR or root/dev/block/MAJOR:MINOR.
std::filesystem::path device_directory(const std::filesystem::path& sysfs, mode_t type, dev_t number)
{
    return sysfs / "dev" / (type == S_IFBLK ? "block" : "char") /
           (std::to_string(major(number)) + ":" + std::to_string(minor(number)));
}

void write_attribute(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The real port reads a UBI volume's attributes and a block device's
// force_ro switch where the device's number puts them, and writes the
// switch as the kernel takes it.
TEST(SysfsAttributes, AreReadAndWrittenInTheDevicesDirectory)
{
    env_test::TempDir dir;
    fwenv::MtdPort port(dir.path().string());
    const fwenv::DeviceIdentity volume{S_IFCHR, makedev(240, 2), 0};
    const std::filesystem::path volume_dir = device_directory(dir.path(), S_IFCHR, makedev(240, 2));
    write_attribute(volume_dir / "usable_eb_size", "129024\n");
    write_attribute(volume_dir / "reserved_ebs", "3\n");
    write_attribute(volume_dir / "type", "static\n");
    fwenv::UbiVolume found{};
    ASSERT_EQ(port.ubi_volume(volume, &found), 1);
    EXPECT_EQ(found.leb_size, 129024U);
    EXPECT_EQ(found.size, 3U * 129024);
    EXPECT_TRUE(found.is_static);
    write_attribute(volume_dir / "type", "dynamic\n");
    ASSERT_EQ(port.ubi_volume(volume, &found), 1);
    EXPECT_FALSE(found.is_static);
    // An MTD device's directory has no logical erase blocks; a volume's
    // without its other attributes is no volume to write.
    std::filesystem::create_directories(device_directory(dir.path(), S_IFCHR, makedev(90, 0)));
    EXPECT_EQ(port.ubi_volume({S_IFCHR, makedev(90, 0), 0}, &found), 0);
    EXPECT_EQ(port.ubi_volume({S_IFBLK, makedev(240, 2), 0}, &found), 0);
    std::filesystem::remove(volume_dir / "reserved_ebs");
    errno = 0;
    EXPECT_EQ(port.ubi_volume(volume, &found), -1);
    EXPECT_EQ(errno, ENOENT);

    const fwenv::DeviceIdentity boot{S_IFBLK, makedev(179, 8), 0};
    const std::filesystem::path force_ro = device_directory(dir.path(), S_IFBLK, makedev(179, 8)) / "force_ro";
    errno = 0;
    EXPECT_EQ(port.read_force_ro(boot), -1) << "no switch";
    EXPECT_EQ(errno, ENOENT);
    write_attribute(force_ro, "1\n");
    EXPECT_EQ(port.read_force_ro(boot), 1);
    ASSERT_EQ(port.write_force_ro(boot, false), 0);
    EXPECT_EQ(test_support::read_file(force_ro), "0\n");
    EXPECT_EQ(port.read_force_ro(boot), 0);
    ASSERT_EQ(port.write_force_ro(boot, true), 0);
    EXPECT_EQ(test_support::read_file(force_ro), "1\n");
}

// A node of UBI's major is told from MTD flash by its directory in sysfs,
// before anything opens it (a node the test makes opens nothing).
TEST(SysfsAttributes, TheDeviceCheckFindsAUbiVolumeBySysfs)
{
    env_test::TempDir dir;
    const std::filesystem::path node = dir.path() / "ubi0_1";
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(240, 2)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    const std::filesystem::path volume_dir = device_directory(dir.path() / "sys", S_IFCHR, makedev(240, 2));
    write_attribute(volume_dir / "usable_eb_size", "129024\n");
    write_attribute(volume_dir / "reserved_ebs", "2\n");
    write_attribute(volume_dir / "type", "dynamic\n");
    fwenv::MtdPort port((dir.path() / "sys").string());
    env_test::MessageLog log;
    const fwenv::Environment env(port, dir.write("fw_env.config", node.string() + " 0 0x20000 0x20000\n"), log);
    const fwenv::Loaded<fwenv::DeviceTable> table = fwenv::read_device_table(env);
    ASSERT_TRUE(table) << log.take();
    const fwenv::env_device& row = table->devices.at(0);
    EXPECT_EQ(row.kind, fwenv::DeviceKind::ubi_volume);
    EXPECT_EQ(row.device_size, 2U * 129024);
    EXPECT_FALSE(fwenv::changes_one_leb(row)) << "a copy of 128 KiB spans two blocks of 126 KiB";

    std::filesystem::remove_all(volume_dir);
    const fwenv::Loaded<fwenv::DeviceTable> plain = fwenv::read_device_table(env);
    ASSERT_TRUE(plain) << log.take();
    EXPECT_EQ(plain->devices.at(0).kind, fwenv::DeviceKind::mtd) << "no volume without its directory";
}

// ---- Loop devices --------------------------------------------------------

// A loop device over a file of the test's, attached with losetup -f and
// detached at the end; nothing when loop devices cannot be had here (the
// reason in skip).
class LoopDevice {
public:
    static std::optional<LoopDevice> attach(const std::string& file, bool read_only, std::string& skip)
    {
        if (::geteuid() != 0) {
            skip = "loop devices need root";
            return std::nullopt;
        }
        const std::string command = std::string("losetup -f --show ") + (read_only ? "-r " : "") + file + " 2>&1";
        std::FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) {
            skip = "cannot run losetup";
            return std::nullopt;
        }
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        const int status = ::pclose(out);
        std::string path = read ? std::string(line, std::strcspn(line, "\n")) : "";
        if (status != 0 || !path.starts_with("/dev/loop")) {
            skip = "losetup -f failed: " + path;
            return std::nullopt;
        }
        return LoopDevice(std::move(path));
    }

    LoopDevice(LoopDevice&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    LoopDevice& operator=(LoopDevice&&) = delete;
    ~LoopDevice()
    {
        if (!path_.empty())
            std::system(("losetup -d " + path_).c_str());
    }

    const std::string& path() const { return path_; }
    dev_t number() const
    {
        struct stat status {};
        ::stat(path_.c_str(), &status);
        return status.st_rdev;
    }

private:
    explicit LoopDevice(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A loop device's port whose read-only state follows the force_ro switch
// of a sysfs tree of the test's, as the MMC driver's does: the switch is
// read and written by the real port, the device read and written as any
// block device.
class ForceRoDisk final : public test_support::ForwardingPort {
public:
    explicit ForceRoDisk(fwenv::FlashPort& devices, std::filesystem::path force_ro)
        : ForwardingPort(devices), force_ro_(std::move(force_ro))
    {}

    int get_read_only(int fd, int* read_only) override
    {
        if (inner().get_read_only(fd, read_only) != 0)
            return -1;
        if (test_support::read_file(force_ro_).starts_with("1"))
            *read_only = 1;
        return 0;
    }

private:
    std::filesystem::path force_ro_;
};

class LoopDevices : public ::testing::Test {
protected:
    // A file of size bytes, sparse, holding nothing but zeros.
    std::string backing_file(std::uint64_t size)
    {
        const std::string path = dir.write("disk.img", "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    }

    static std::string bytes_at(const std::string& file, std::uint64_t position, std::size_t length)
    {
        std::string bytes(length, '\0');
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t read = ::pread(fd, bytes.data(), length, static_cast<off_t>(position));
        ::close(fd);
        bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
        return bytes;
    }

    struct Outcome {
        int result;
        std::string message;
    };

    Outcome set(const fwenv::Environment& env, const char* name, const char* value)
    {
        const fwenv::VariableChange change{name, value};
        const int result = fwenv::set_variables(env, {&change, 1}).result;
        return {result, log.take()};
    }

    env_test::TempDir dir;
    env_test::MessageLog log;
};

// Two copies counted back from the end of a device of 5 GiB: positions a
// 32-bit offset cannot name, read and written in place.
TEST_F(LoopDevices, HoldTwoCopiesAtTheEndOfALargeDevice)
{
    constexpr std::uint64_t size = std::uint64_t{5} << 30;
    const std::string file = backing_file(size);
    std::string skip;
    const std::optional<LoopDevice> loop = LoopDevice::attach(file, false, skip);
    if (!loop)
        GTEST_SKIP() << skip;
    fwenv::MtdPort devices;
    const fwenv::Environment env(devices,
                                 dir.write("fw_env.config", loop->path() + " -0x4000 0x2000 0x2000\n" + loop->path() +
                                                                " -0x2000 0x2000 0x2000\n"),
                                 log);
    for (const char* value : {"1", "2", "3"}) {
        const auto [result, message] = set(env, "round", value);
        ASSERT_EQ(result, 0) << message;
        EXPECT_EQ(fwenv::get_variable(env, "round"), value);
    }
    // Round 3 went to copy 1, like round 1.
    EXPECT_NE(bytes_at(file, size - 0x2000 + 5, 0x2000 - 5).find(std::string("round=3\0", 8)), std::string::npos);
    EXPECT_EQ(bytes_at(file, size - 0x2000 + 4, 1), "\x01");
    EXPECT_EQ(bytes_at(file, size - 0x4000 + 4, 1), std::string(1, '\0'));
    EXPECT_EQ(bytes_at(file, size - 0x6000, 0x2000), std::string(0x2000, '\0')) << "nothing before the copies";

    testing::internal::CaptureStdout();
    EXPECT_EQ(fwenv::print_copy_status(env).result, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "copy 0: block device " + loop->path() + " offset 0x13fffc000 (-0x4000): CRC good, flag 0\n" +
                  "copy 1: block device " + loop->path() + " offset 0x13fffe000 (-0x2000): CRC good, flag 1\n" +
                  "flag scheme: boolean (NOR; the current copy has 1, the obsolete one 0)\ncurrent: copy 1\n" +
                  "next change written to: copy 0 (" + loop->path() + " offset 0x13fffc000 (-0x4000))\n");
}

// A device the kernel keeps read-only: without a switch it is refused by
// name; with one that does not help (the switch cleared, the device still
// read-only), too, and the switch is set back to 1. Where the switch is
// what kept it so, the change is written and the switch set back.
TEST_F(LoopDevices, AReadOnlyDeviceIsMadeWritableByItsSwitchOrRefused)
{
    const struct {
        const char* name;
        bool read_only_device;
        bool has_switch;
        int result;
        std::string message; // PATH: the device
    } cases[] = {
        {"kept read-only by its switch", false, true, 0, ""},
        {"read-only without a switch", true, false, -1,
         "PATH is read-only, and it has no force_ro switch to make it writable\nError: can't write fw_env to flash\n"},
        {"read-only whatever its switch", true, true, -1,
         "PATH stays read-only with its force_ro switch cleared\nError: can't write fw_env to flash\n"},
    };
    for (const auto& c : cases) {
        const std::string file = backing_file(0x10000);
        std::string skip;
        const std::optional<LoopDevice> loop = LoopDevice::attach(file, c.read_only_device, skip);
        if (!loop)
            GTEST_SKIP() << skip;
        const std::filesystem::path sysfs = dir.path() / "sys";
        std::filesystem::remove_all(sysfs);
        const std::filesystem::path device_dir = device_directory(sysfs, S_IFBLK, loop->number());
        std::filesystem::create_directories(device_dir);
        if (c.has_switch)
            write_attribute(device_dir / "force_ro", "1\n");
        fwenv::MtdPort devices(sysfs.string());
        ForceRoDisk port(devices, device_dir / "force_ro");
        const fwenv::Environment env(port, dir.write("fw_env.config", loop->path() + " -0x2000 0x2000 0x2000\n"), log);

        const auto [result, message] = set(env, "a", "1");
        std::string expected = c.message;
        if (const std::size_t at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, loop->path());
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(message, "Warning: Bad CRC, using default environment\n" + expected) << c.name;
        if (c.has_switch) {
            EXPECT_EQ(test_support::read_file(device_dir / "force_ro"), "1\n") << c.name << ": set back";
        }
        EXPECT_EQ(bytes_at(file, 0, 0x10000) == std::string(0x10000, '\0'), c.result != 0) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(fwenv::get_variable(env, "a"), "1") << c.name;
        }
    }
}

} // namespace
