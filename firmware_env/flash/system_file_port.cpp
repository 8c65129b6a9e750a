#include "firmware_env/flash/system_file_port.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fwenv {

int SystemFilePort::stat_path(const char* path)
{
    struct stat status {};
    return ::stat(path, &status);
}

off_t SystemFilePort::seek(int fd, off_t position) { return ::lseek(fd, position, SEEK_SET); }

} // namespace fwenv
