/*
 * Forwards path and descriptor calls to the system; the leading :: matters, since a bare fstat or
 * flock here would name the member itself.
 */
#include "firmware_env/flash/system_file_port.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwenv {

int SystemFilePort::stat_path(const char* path, struct stat* status)
{
    return ::stat(path, status);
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
