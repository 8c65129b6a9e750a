// The seam between the environment store and the flash devices.
//
// It mirrors, call for call, what the store does to an MTD character device:
// open by path, close, seek, read, write and the six MTD ioctls, plus the
// stat() of the configuration check (with what it shows: whether the file
// can hold flash for the port, its identity, for flash image files their
// size), and the fstat() and flock() of the lock that keeps processes
// apart. Every
// member behaves like the system
// call it stands for: on failure it returns -1 (or a negative value) and sets
// errno, so the store's messages can print strerror(errno) as they do on the
// real devices. Only the exported C layer picks the real implementation;
// tests use the in-memory simulator, the tools may use flash image files.
#pragma once

#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fwenv {

class FlashPort {
public:
    virtual ~FlashPort() = default;

    // stat(2) on path: 0 with *status filled when it exists, -1 with errno
    // otherwise.
    virtual int stat_path(const char* path, struct stat* status) = 0;
    // Why a file that stat_path describes with status cannot hold flash for
    // this port ("is a directory"), or nullptr.
    virtual const char* unusable(const struct stat& status) const
    {
        return S_ISDIR(status.st_mode) ? "is a directory" : nullptr;
    }
    // The size of the flash in that file when the port knows it without
    // opening it (a file that holds the flash image), else nothing: an MTD
    // device tells its size only to MEMGETINFO.
    virtual std::optional<std::uint64_t> known_size(const struct stat& /*status*/) const { return std::nullopt; }

    // open(2) with exactly these flags; a descriptor, or -1 with errno.
    virtual int open(const char* path, int flags) = 0;
    // close(2); 0, or -1 with errno.
    virtual int close(int fd) = 0;
    // lseek(fd, position, SEEK_SET); the new position, or -1 with errno.
    virtual off_t seek(int fd, off_t position) = 0;
    // read(2) / write(2); the byte count, or -1 with errno.
    virtual ssize_t read(int fd, void* buffer, std::size_t length) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t length) = 0;

    // The MTD ioctls; each returns the ioctl's result (negative with errno
    // on failure). get_bad_block returns > 0 for a bad block, 0 for a good one.
    virtual int get_info(int fd, mtd_info_user* info) = 0;               // MEMGETINFO
    virtual int get_bad_block(int fd, std::int64_t* block_position) = 0; // MEMGETBADBLOCK
    virtual int unlock(int fd, const erase_info_user* region) = 0;       // MEMUNLOCK
    virtual int erase(int fd, const erase_info_user* region) = 0;        // MEMERASE
    virtual int lock(int fd, const erase_info_user* region) = 0;         // MEMLOCK
    // 1 when the whole region is locked, 0 when any of it is not.
    virtual int is_locked(int fd, const erase_info_user* region) = 0; // MEMISLOCKED

    // fstat(2) and flock(2) on an open descriptor; 0, or -1 with errno.
    virtual int fstat(int fd, struct stat* status) = 0;
    virtual int flock(int fd, int operation) = 0;

protected:
    FlashPort() = default;
    FlashPort(const FlashPort&) = default;
    FlashPort& operator=(const FlashPort&) = default;
};

} // namespace fwenv
