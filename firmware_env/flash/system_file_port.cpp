#include "firmware_env/flash/system_file_port.h"

#include "firmware_env/flash/descriptors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace fwenv {

namespace {

// Closes fd keeping errno: fd goes because something failed.
int close_after_failure(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// The text of a small attribute file of sysfs, without its newline, or
// false with errno.
bool read_attribute(const std::string& path, std::string& text)
{
    const int fd = open_above_standard_streams(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[64];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length < 0)
        return close_after_failure(fd) == 0;
    ::close(fd);
    text.assign(buffer, static_cast<std::size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return true;
}

// A decimal attribute, or false with errno (EINVAL for one that is not a
// number).
template <typename Number>
bool read_number(const std::string& path, Number& value)
{
    std::string text;
    if (!read_attribute(path, text))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

int SystemFilePort::open_without_waiting(const char* path, int flags)
{
    const int fd = open_above_standard_streams(path, flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // F_SETFL takes only the status flags from its argument (O_APPEND,
    // O_NONBLOCK, ...): those asked for, without O_NONBLOCK.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags) < 0)
        return close_after_failure(fd);
    return fd;
}

int SystemFilePort::stat_path(const char* path, struct stat* status)
{
    return ::stat(path, status);
}

std::string SystemFilePort::device_directory(const DeviceIdentity& identity) const
{
    const auto number = static_cast<dev_t>(identity.device);
    return sysfs_ + (identity.node_type == S_IFCHR ? "/dev/char/" : "/dev/block/") + std::to_string(major(number)) +
           ":" + std::to_string(minor(number));
}

int SystemFilePort::open_lock(const char* path, const DeviceIdentity& identity)
{
    if (identity.node_type == S_IFCHR || identity.node_type == S_IFBLK) {
        // A directory's open never waits, and O_NONBLOCK means nothing to
        // it or its flock: the flag stays, which spares the call clearing it.
        const int fd = open(device_directory(identity).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR))
            return fd;
    }
    return open(path, O_RDONLY | O_CLOEXEC);
}

off_t SystemFilePort::seek(int fd, off_t position)
{
    return ::lseek(fd, position, SEEK_SET);
}

int SystemFilePort::fstat(int fd, struct stat* status)
{
    return ::fstat(fd, status);
}

int SystemFilePort::flock(int fd, int operation)
{
    return ::flock(fd, operation);
}

ssize_t SystemFilePort::pread(int fd, void* buffer, std::size_t length, std::uint64_t position)
{
    return ::pread(fd, buffer, length, static_cast<off_t>(position));
}

ssize_t SystemFilePort::pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position)
{
    return ::pwrite(fd, buffer, length, static_cast<off_t>(position));
}

int SystemFilePort::fsync(int fd)
{
    return ::fsync(fd);
}

int SystemFilePort::drop_cached(int fd, std::uint64_t position, std::uint64_t length)
{
    return ::posix_fadvise(fd, static_cast<off_t>(position), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

int SystemFilePort::read_force_ro(const DeviceIdentity& identity)
{
    if (identity.node_type != S_IFBLK) {
        errno = ENOENT;
        return -1;
    }
    int value = 0;
    if (!read_number(device_directory(identity) + "/force_ro", value))
        return -1;
    return value != 0 ? 1 : 0;
}

int SystemFilePort::write_force_ro(const DeviceIdentity& identity, bool read_only)
{
    if (identity.node_type != S_IFBLK) {
        errno = ENOENT;
        return -1;
    }
    const std::string path = device_directory(identity) + "/force_ro";
    const int fd = open_above_standard_streams(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // As echo writes it.
    const char* const value = read_only ? "1\n" : "0\n";
    if (::write(fd, value, 2) != 2)
        return close_after_failure(fd);
    return ::close(fd);
}

int SystemFilePort::ubi_volume(const DeviceIdentity& identity, UbiVolume* volume)
{
    if (identity.node_type != S_IFCHR)
        return 0;
    const std::string directory = device_directory(identity);
    // Of the nodes of UBI, only a volume has logical erase blocks of its
    // own; a directory without them is another device's.
    UbiVolume found;
    if (!read_number(directory + "/usable_eb_size", found.leb_size))
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    std::uint64_t blocks = 0;
    std::string type;
    if (!read_number(directory + "/reserved_ebs", blocks) || !read_attribute(directory + "/type", type))
        return -1;
    found.size = blocks * found.leb_size;
    found.is_static = type == "static";
    *volume = found;
    return 1;
}

} // namespace fwenv
