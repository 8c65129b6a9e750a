/*
 * Opens a file and, if it lands on 0 to 2, swaps it for a duplicate at 3 or above.
 */
#include "firmware_env/flash/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fwenv {

int open_above_standard_streams(const char* path, int flags)
{
    const int fd = ::open(path, flags);
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    // The close below may overwrite the errno of a failed fcntl.
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

} // namespace fwenv
