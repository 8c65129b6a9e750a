// The seam between the environment store and the devices that hold it.
//
// It mirrors, call for call, what the store does to them: examine a path
// (stat), open, close, seek, read, write, and what it does to each kind of
// device (for MTD flash the six MTD ioctls, for block devices positioned
// transfers, fsync and two ioctls, for UBI volumes what sysfs tells and two
// ioctls), plus the fstat() and flock() of the lock that keeps processes
// apart, taken on what open_lock() opens.
// Every member behaves like the system call it stands for: on failure it
// returns -1 (or a negative value) and sets errno, so the store's messages
// can print strerror(errno) as they do on the real devices. Only the
// exported C layer picks the real implementation; tests use the in-memory
// simulator, the tools may use flash image files.
//
// Each kind of device the store serves has its own group of members below,
// and the device check (config.h) tells its paths apart (DeviceKind).
#pragma once

#include "firmware_env/flash/device_table.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace fwenv {

class FlashPort {
public:
    virtual ~FlashPort() = default;

    // ---- Every kind ----

    // Whether the configured paths name regular files that hold images
    // (the tools' --image) instead of device nodes, and the kind of device
    // they are read and written as: image_file (MTD flash) or block.
    virtual bool holds_image_files() const { return false; }
    virtual DeviceKind image_kind() const { return DeviceKind::image_file; }

    // stat(2) on path: 0 with *status filled when it exists, -1 with errno
    // otherwise.
    virtual int stat_path(const char* path, struct stat* status) = 0;
    // open(2) with these flags, never waiting for a device or a FIFO to get
    // ready (real ports open with O_NONBLOCK and clear it afterwards) and
    // never below descriptor 3, where a program started without standard
    // streams would print its messages into the device; a descriptor, or
    // -1 with errno.
    virtual int open(const char* path, int flags) = 0;
    // open() of the device of a configured row, which tells a port that
    // makes devices of files (flash image files) the geometry the
    // configuration gives the device.
    virtual int open_device(const env_device& device, int flags) { return open(device.path.c_str(), flags); }
    // Opens, read-only and close-on-exec, what the lock of the device path
    // names is taken on: one object per device, whichever of its names or
    // nodes path is (identity tells which device it is). By default the
    // file at path itself.
    virtual int open_lock(const char* path, const DeviceIdentity& /*identity*/)
    {
        return open(path, O_RDONLY | O_CLOEXEC);
    }
    // close(2); 0, or -1 with errno.
    virtual int close(int fd) = 0;
    // lseek(fd, position, SEEK_SET); the new position, or -1 with errno.
    virtual off_t seek(int fd, off_t position) = 0;
    // read(2) / write(2); the byte count, or -1 with errno.
    virtual ssize_t read(int fd, void* buffer, std::size_t length) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t length) = 0;
    // fstat(2) and flock(2) on an open descriptor; 0, or -1 with errno.
    virtual int fstat(int fd, struct stat* status) = 0;
    virtual int flock(int fd, int operation) = 0;

    // ---- MTD flash ----

    // The MTD ioctls; each returns the ioctl's result (negative with errno
    // on failure). get_bad_block returns > 0 for a bad block, 0 for a good one.
    virtual int get_info(int fd, mtd_info_user* info) = 0;               // MEMGETINFO
    virtual int get_bad_block(int fd, std::int64_t* block_position) = 0; // MEMGETBADBLOCK
    virtual int unlock(int fd, const erase_info_user* region) = 0;       // MEMUNLOCK
    virtual int erase(int fd, const erase_info_user* region) = 0;        // MEMERASE
    virtual int lock(int fd, const erase_info_user* region) = 0;         // MEMLOCK
    // 1 when the whole region is locked, 0 when any of it is not.
    virtual int is_locked(int fd, const erase_info_user* region) = 0; // MEMISLOCKED

    // ---- Block devices ----

    // pread(2) / pwrite(2) at position; the byte count, or -1 with errno.
    virtual ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) = 0;
    virtual ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) = 0;
    // fsync(2): what was written is on the device; 0, or -1 with errno.
    virtual int fsync(int fd) = 0;
    // posix_fadvise(POSIX_FADV_DONTNEED) of a range: the kernel's cached
    // copy of it goes, so that the next read comes from the device; 0, or
    // an error number (as posix_fadvise returns it).
    virtual int drop_cached(int fd, std::uint64_t position, std::uint64_t length) = 0;
    virtual int get_size(int fd, std::uint64_t* size) = 0; // BLKGETSIZE64
    // *read_only 1 when the kernel keeps the device read-only, else 0.
    virtual int get_read_only(int fd, int* read_only) = 0; // BLKROGET
    // The device's force_ro switch in sysfs, which the MMC driver gives
    // eMMC boot partitions (set to 1 at boot) and every MMC disk: 0 or 1,
    // or -1 with errno (ENOENT where the device has none). Writing 0 makes
    // the device writable, 1 read-only again.
    virtual int read_force_ro(const DeviceIdentity& identity) = 0;
    virtual int write_force_ro(const DeviceIdentity& identity, bool read_only) = 0;

    // ---- UBI volumes ----

    // What sysfs tells of the volume whose character device identity is: 1
    // with *volume filled, 0 when the device is no UBI volume, -1 with errno.
    virtual int ubi_volume(const DeviceIdentity& identity, UbiVolume* volume) = 0;
    // UBI_IOCVOLUP: the volume's update to bytes bytes begins (its content
    // is gone), to be completed by writes of that many bytes.
    virtual int start_volume_update(int fd, std::int64_t bytes) = 0;
    // UBI_IOCEBCH: the atomic change of logical erase block leb begins, to
    // be completed by writes of bytes bytes; until then the block keeps its
    // content, and after it holds them followed by 0xFF.
    virtual int start_leb_change(int fd, std::int32_t leb, std::int32_t bytes) = 0;

protected:
    FlashPort() = default;
    FlashPort(const FlashPort&) = default;
    FlashPort& operator=(const FlashPort&) = default;
};

} // namespace fwenv
