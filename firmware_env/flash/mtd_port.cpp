#include "firmware_env/flash/mtd_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fwenv {

// The store opens, uses and closes its descriptors within one call; the
// exact open mode is part of what the library promises its callers.
int MtdPort::open(const char* path, int flags)
{
    return ::open(path, flags);
}

int MtdPort::close(int fd)
{
    return ::close(fd);
}

ssize_t MtdPort::read(int fd, void* buffer, std::size_t length)
{
    return ::read(fd, buffer, length);
}

ssize_t MtdPort::write(int fd, const void* buffer, std::size_t length)
{
    return ::write(fd, buffer, length);
}

int MtdPort::get_info(int fd, mtd_info_user* info)
{
    return ::ioctl(fd, MEMGETINFO, info);
}

int MtdPort::get_bad_block(int fd, std::int64_t* block_position)
{
    return ::ioctl(fd, MEMGETBADBLOCK, block_position);
}

int MtdPort::unlock(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMUNLOCK, region);
}

int MtdPort::erase(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMERASE, region);
}

int MtdPort::lock(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMLOCK, region);
}

int MtdPort::is_locked(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMISLOCKED, region);
}

} // namespace fwenv
