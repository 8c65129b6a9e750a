// A flash port that hands every call to another one, for tests that watch or
// change a few calls of a port and leave the rest to it: they override
// those alone.
#pragma once

#include "firmware_env/flash/flash_port.h"

namespace test_support {

class ForwardingPort : public fwenv::FlashPort {
public:
    explicit ForwardingPort(fwenv::FlashPort& inner) : inner_(inner) {}

    bool holds_image_files() const override { return inner_.holds_image_files(); }
    fwenv::DeviceKind image_kind() const override { return inner_.image_kind(); }
    int stat_path(const char* path, struct stat* status) override { return inner_.stat_path(path, status); }
    int open(const char* path, int flags) override { return inner_.open(path, flags); }
    int open_device(const fwenv::env_device& device, int flags) override { return inner_.open_device(device, flags); }
    int open_lock(const char* path, const fwenv::DeviceIdentity& identity) override
    {
        return inner_.open_lock(path, identity);
    }
    int close(int fd) override { return inner_.close(fd); }
    off_t seek(int fd, off_t position) override { return inner_.seek(fd, position); }
    ssize_t read(int fd, void* buffer, std::size_t length) override { return inner_.read(fd, buffer, length); }
    ssize_t write(int fd, const void* buffer, std::size_t length) override { return inner_.write(fd, buffer, length); }
    int fstat(int fd, struct stat* status) override { return inner_.fstat(fd, status); }
    int flock(int fd, int operation) override { return inner_.flock(fd, operation); }

    int get_info(int fd, mtd_info_user* info) override { return inner_.get_info(fd, info); }
    int get_bad_block(int fd, std::int64_t* position) override { return inner_.get_bad_block(fd, position); }
    int unlock(int fd, const erase_info_user* region) override { return inner_.unlock(fd, region); }
    int erase(int fd, const erase_info_user* region) override { return inner_.erase(fd, region); }
    int lock(int fd, const erase_info_user* region) override { return inner_.lock(fd, region); }
    int is_locked(int fd, const erase_info_user* region) override { return inner_.is_locked(fd, region); }

    ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) override
    {
        return inner_.pread(fd, buffer, length, position);
    }
    ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) override
    {
        return inner_.pwrite(fd, buffer, length, position);
    }
    int fsync(int fd) override { return inner_.fsync(fd); }
    int drop_cached(int fd, std::uint64_t position, std::uint64_t length) override
    {
        return inner_.drop_cached(fd, position, length);
    }
    int get_size(int fd, std::uint64_t* size) override { return inner_.get_size(fd, size); }
    int get_read_only(int fd, int* read_only) override { return inner_.get_read_only(fd, read_only); }
    int read_force_ro(const fwenv::DeviceIdentity& identity) override { return inner_.read_force_ro(identity); }
    int write_force_ro(const fwenv::DeviceIdentity& identity, bool read_only) override
    {
        return inner_.write_force_ro(identity, read_only);
    }

    int ubi_volume(const fwenv::DeviceIdentity& identity, fwenv::UbiVolume* volume) override
    {
        return inner_.ubi_volume(identity, volume);
    }
    int start_volume_update(int fd, std::int64_t bytes) override { return inner_.start_volume_update(fd, bytes); }
    int start_leb_change(int fd, std::int32_t leb, std::int32_t bytes) override
    {
        return inner_.start_leb_change(fd, leb, bytes);
    }

protected:
    fwenv::FlashPort& inner() const { return inner_; }

private:
    fwenv::FlashPort& inner_;
};

} // namespace test_support
