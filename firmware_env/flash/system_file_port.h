// What the flash ports over files of the system share: a path is checked
// with stat(2), a descriptor positioned with lseek(2), told apart with
// fstat(2) and locked with flock(2) (device nodes and image files alike),
// results and errno as the system gives them.
#pragma once

#include "firmware_env/flash/flash_port.h"

namespace fwenv {

class SystemFilePort : public FlashPort {
public:
    int stat_path(const char* path, struct stat* status) override;
    off_t seek(int fd, off_t position) override;
    int fstat(int fd, struct stat* status) override;
    int flock(int fd, int operation) override;

protected:
    SystemFilePort() = default;
};

} // namespace fwenv
