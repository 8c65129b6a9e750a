// What the flash ports over files of the system share: a path is examined
// with stat(2), opened without waiting and above the standard streams, a
// descriptor positioned with lseek(2), read and written at a position with
// pread(2) and pwrite(2), synced, told apart with fstat(2) and locked with
// flock(2), results and errno as the system gives them; and what sysfs
// tells of a device: a UBI volume's geometry, a block device's force_ro.
//
// The lock of a device node is taken on the device's own directory in
// sysfs, /sys/dev/char/MAJOR:MINOR (or /sys/dev/block/...): the kernel has
// one of it per device number, so every node of a device, in any /dev, a
// container's or a chroot's, shares it wherever sysfs is mounted. Without
// that directory (no sysfs) the node itself is locked. Any other file is
// locked itself.
//
// Both attributes are read in the device's own directory in sysfs too:
// /sys/dev/block/MAJOR:MINOR/force_ro, which is /sys/block/NAME/force_ro
// for a disk, and /sys/dev/char/MAJOR:MINOR/{usable_eb_size,reserved_ebs,
// type}, which is /sys/class/ubi/ubiX_Y/ for a volume.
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
    ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) override;
    ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) override;
    int fsync(int fd) override;
    int drop_cached(int fd, std::uint64_t position, std::uint64_t length) override;
    int read_force_ro(const DeviceIdentity& identity) override;
    int write_force_ro(const DeviceIdentity& identity, bool read_only) override;
    int ubi_volume(const DeviceIdentity& identity, UbiVolume* volume) override;

protected:
    // sysfs: where sysfs is mounted; tests give a tree of their own.
    explicit SystemFilePort(std::string sysfs) : sysfs_(std::move(sysfs)) {}

    // open(2) of path with flags and O_NONBLOCK, which is cleared once the
    // file is open (unless flags ask for it): no device or FIFO keeps the
    // open waiting. Never below descriptor 3 (descriptors.h). The
    // descriptor, or -1 with errno.
    static int open_without_waiting(const char* path, int flags);

private:
    // The device's directory in sysfs, "/dev/char/" or "/dev/block/" and
    // MAJOR:MINOR below the sysfs root.
    std::string device_directory(const DeviceIdentity& identity) const;

    std::string sysfs_;
};

} // namespace fwenv
