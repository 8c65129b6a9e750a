#include "tests/support/env_test_support.h"

#include "firmware_env/config.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/image_layout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace env_test {

std::string env_list(std::initializer_list<std::string_view> entries)
{
    // The entries "a=1" and "b=2" give nine bytes: four for each with its NUL, then the closing
    // NUL. No entries give a single NUL.
    std::string list;
    for (std::string_view entry : entries)
        list.append(entry).push_back('\0');
    list.push_back('\0');
    return list;
}

std::vector<std::uint8_t> make_image(std::uint32_t image_size, std::string_view vars, std::optional<std::uint8_t> flag,
                                     bool corrupt_crc, std::uint8_t pad)
{
    // Giving a flag selects the two-copy header, which also shifts where the variables start.
    const std::uint32_t header = fwenv::image_header_size(flag ? 2 : 1);
    std::vector<std::uint8_t> image(image_size, pad);
    // The copy takes its length from vars alone, so vars must fit in image_size less the header.
    std::copy(vars.begin(), vars.end(), image.begin() + static_cast<std::ptrdiff_t>(header));
    if (flag)
        image[fwenv::flag_position] = *flag;
    // The CRC is taken once variables and padding are in place. Corrupting it stores the
    // complement, which differs from the valid value in every bit.
    fwenv::seal_crc(image, header);
    if (corrupt_crc)
        fwenv::store_crc(image, ~fwenv::stored_crc(image));
    return image;
}

std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    // Values wrap at 256: seed 250 gives 250, 1, 8. As 7 is odd, 256 bytes pass before the pattern
    // repeats.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

std::string vars_of(std::span<const std::uint8_t> image, bool flag)
{
    const auto vars = image.subspan(fwenv::image_header_size(flag ? 2 : 1));
    return {vars.begin(), vars.end()};
}

const std::string& default_list()
{
    static const std::string list =
        env_list({"bootargs=", "bootcmd=bootm 21400000", "bootdelay=3", "baudrate=115200", "ethaddr=00:00:00:00:00:00",
                  "ipaddr=192.168.0.188", "serverip=192.168.0.106", "gatewayip=192.168.0.1", "netmask=255.255.255.0",
                  "bootfile=\"all.bin\"", "eeprom=n"});
    return list;
}

FlashOutcome access_row(fwenv::FlashPort& port, const fwenv::env_device& row, std::vector<std::uint8_t>& buffer,
                        int mode, std::uint8_t* type)
{
    MessageLog log;
    std::optional<fwenv::OpenDevice> device = fwenv::OpenDevice::open(port, log, row, mode);
    if (!device)
        return {-1, log.take()};
    int result = 0;
    if (mode == O_RDONLY)
        result = fwenv::read_env_image(*device, row, buffer);
    else
        result = device->ask_type() != 0 ? -1 : fwenv::write_env_range(*device, row, buffer);
    if (type != nullptr)
        *type = device->type();
    if (device->close() != 0)
        result = -1;
    return {result, log.take()};
}

int WatchedPort::open(const char* path, int flags)
{
    const int fd = sim_.open(path, flags);
    if (fd >= 0)
        paths_[fd] = path;
    return fd;
}

int WatchedPort::open_lock(const char* path, const fwenv::DeviceIdentity& identity)
{
    const int fd = sim_.open_lock(path, identity);
    if (fd >= 0)
        paths_[fd] = path;
    return fd;
}

int WatchedPort::close(int fd)
{
    // The system may hand the same number to a later open, so the old path must go.
    paths_.erase(fd);
    return sim_.close(fd);
}

ssize_t WatchedPort::read(int fd, void* buffer, std::size_t length)
{
    if (before_read)
        before_read();
    return sim_.read(fd, buffer, length);
}

int WatchedPort::flock(int fd, int operation)
{
    // A copy, so the hook may open or close files through this port without changing what is
    // recorded.
    const std::string path = paths_[fd];
    const int error = before_flock ? before_flock(path) : 0;
    int result = -1;
    if (error != 0)
        errno = error;
    else
        result = sim_.flock(fd, operation);
    // Recording may allocate and disturb errno, which the caller still needs from the flock.
    const int left = errno;
    flocks_.push_back({path, operation, result});
    errno = left;
    return result;
}

fwenv::DeviceTable Rig::table()
{
    fwenv::Loaded<fwenv::DeviceTable> read = fwenv::read_device_table(env);
    if (!read)
        throw std::runtime_error("the device table cannot be read: " + log.take());
    return std::move(*read);
}

fwenv::DeviceTable table_of(fwenv::FlashPort& port, const std::vector<std::string>& paths)
{
    fwenv::DeviceTable table;
    for (const std::string& path : paths) {
        fwenv::env_device row{path, 0, 0x100, 0x100, 1};
        struct stat status {};
        if (port.stat_path(path.c_str(), &status) == 0)
            row.identity = fwenv::identity_of(status);
        table.devices.push_back(row);
    }
    return table;
}

std::vector<long> descriptor_flags_on(const std::filesystem::path& file)
{
    std::vector<long> flags;
    const std::filesystem::path target = std::filesystem::absolute(file);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != target)
            continue;
        const std::string info = test_support::read_file("/proc/self/fdinfo/" + entry.path().filename().string());
        const std::size_t at = info.find("flags:");
        if (at != std::string::npos)
            flags.push_back(std::strtol(info.c_str() + at + 6, nullptr, 8));
    }
    return flags;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

std::string test_name(std::string_view description)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative char values. "lock: busy" becomes
    // "lock__busy"; descriptions differing only in punctuation would collide.
    for (const char c : description)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace env_test
