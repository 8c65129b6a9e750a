#include "firmware_env/flash/system_file_port.h"

#include "firmware_env/flash/descriptors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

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

int SystemFilePort::open_lock(const char* path, const DeviceIdentity& identity)
{
    if (identity.node_type == S_IFCHR || identity.node_type == S_IFBLK) {
        const auto number = static_cast<dev_t>(identity.device);
        const std::string device_dir = sysfs_ + (identity.node_type == S_IFCHR ? "/dev/char/" : "/dev/block/") +
                                       std::to_string(major(number)) + ":" + std::to_string(minor(number));
        const int fd = open(device_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

} // namespace fwenv
