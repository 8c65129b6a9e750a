// What the flash ports over files of the system share: a path is checked
// with stat(2) and a descriptor positioned with lseek(2), results and errno
// as the system gives them.
#pragma once

#include "firmware_env/flash/flash_port.h"

namespace fwenv {

class SystemFilePort : public FlashPort {
public:
    int stat_path(const char* path) override;
    off_t seek(int fd, off_t position) override;

protected:
    SystemFilePort() = default;
};

} // namespace fwenv
