// The flash seam over the real devices of the system, MTD flash, block
// devices and UBI volumes: each member is the system call or ioctl it
// names, with its result and errno untouched.
//
// The descriptors the port holds open (devices and locks) are noted in a
// small table of the process, so that a child forked while another thread
// is in the middle of an operation closes the ones it inherited of that
// operation, which it will never finish: a flock belongs to the open file
// description, and a child keeping a copy of it would keep the lock for as
// long as it lives, also after the parent's call, or the parent, is gone;
// a device open for writing would stay so in the child, and a UBI volume,
// which takes one writer at a time, would refuse every other. The child's own
// calls open descriptors of their own. Fork handlers, registered when the
// port's code is loaded, take the table's guard before the fork and close
// the table's descriptors in the child. The guard is held across each open
// and close, so no fork falls between a descriptor's open or close and its
// note in the table; opens never wait for a device (see FlashPort::open),
// so neither does a fork.
#pragma once

#include "firmware_env/flash/system_file_port.h"

#include <string>
#include <utility>

namespace fwenv {

class MtdPort final : public SystemFilePort {
public:
    // sysfs: where sysfs is mounted (see SystemFilePort).
    explicit MtdPort(std::string sysfs = "/sys") : SystemFilePort(std::move(sysfs)) {}

    // The descriptor has the flags given: no O_CLOEXEC or anything else is
    // added (O_NONBLOCK only while the open lasts, see FlashPort::open).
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
    int get_size(int fd, std::uint64_t* size) override;
    int get_read_only(int fd, int* read_only) override;
    int start_volume_update(int fd, std::int64_t bytes) override;
    int start_leb_change(int fd, std::int32_t leb, std::int32_t bytes) override;
};

} // namespace fwenv
