// The flash seam over the real MTD character devices: each member is the
// system call or ioctl it names, with its result and errno untouched.
#pragma once

#include "firmware_env/flash/system_file_port.h"

namespace fwenv {

class MtdPort final : public SystemFilePort {
public:
    // The flags are passed as given: no O_CLOEXEC or anything else is added.
    int open(const char* path, int flags) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t length) override;
    ssize_t write(int fd, const void* buffer, std::size_t length) override;
    int get_info(int fd, mtd_info_user* info) override;
    int get_bad_block(int fd, std::int64_t* block_position) override;
    int unlock(int fd, const erase_info_user* region) override;
    int erase(int fd, const erase_info_user* region) override;
    int lock(int fd, const erase_info_user* region) override;
    int is_locked(int fd, const erase_info_user* region) override;
};

} // namespace fwenv
