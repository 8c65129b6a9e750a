// What the flash ports over files of the system share: a path is examined
// with stat(2), opened without waiting and above the standard streams, a
// descriptor positioned with lseek(2), told apart with fstat(2) and locked
// with flock(2), results and errno as the system gives them.
//
// The lock of a device node is taken on the device's own directory in
// sysfs, /sys/dev/char/MAJOR:MINOR (or /sys/dev/block/...): the kernel has
// one of it per device number, so every node of a device, in any /dev, a
// container's or a chroot's, shares it wherever sysfs is mounted. Without
// that directory (no sysfs) the node itself is locked. Any other file is
// locked itself.
#pragma once

#include "firmware_env/flash/flash_port.h"

#include <string>
#include <utility>

namespace fwenv {

class SystemFilePort : public FlashPort {
public:
    int stat_path(const char* path, struct stat* status) override;
    int open_lock(const char* path, const DeviceIdentity& identity) override;
    off_t seek(int fd, off_t position) override;
    int fstat(int fd, struct stat* status) override;
    int flock(int fd, int operation) override;

protected:
    // sysfs: where sysfs is mounted; tests give a tree of their own.
    explicit SystemFilePort(std::string sysfs) : sysfs_(std::move(sysfs)) {}

    // open(2) of path with flags and O_NONBLOCK, which is cleared once the
    // file is open (unless flags ask for it): no device or FIFO keeps the
    // open waiting. Never below descriptor 3 (descriptors.h). The
    // descriptor, or -1 with errno.
    static int open_without_waiting(const char* path, int flags);

private:
    std::string sysfs_;
};

} // namespace fwenv
