// The seam between the environment store and the devices that hold it.
//
// It mirrors, call for call, what the store does to them: examine a path
// (stat), open, close, seek, read, write, and what it does to each kind of
// device (for MTD flash the six MTD ioctls), plus the fstat() and flock()
// of the lock that keeps processes apart, taken on what open_lock() opens.
// Every member behaves like the system call it stands for: on failure it
// returns -1 (or a negative value) and sets errno, so the store's messages
// can print strerror(errno) as they do on the real devices. Only the
// exported C layer picks the real implementation; tests use the in-memory
// simulator, the tools may use flash image files.
//
// A kind of device the store learns to serve gets its own group of
// members below, beside the MTD group, and the device check (config.h)
// tells its paths apart (DeviceKind).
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

    // Whether the configured paths name regular files that hold flash
    // images (the tools' --image) instead of device nodes.
    virtual bool holds_image_files() const { return false; }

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

protected:
    FlashPort() = default;
    FlashPort(const FlashPort&) = default;
    FlashPort& operator=(const FlashPort&) = default;
};

} // namespace fwenv
