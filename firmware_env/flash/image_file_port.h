// The flash seam over regular files that hold raw flash images or a block
// device's bytes, for the command-line tools on a development host
// (--image=nor|nand|block).
//
// A flash image reports the one MTD type chosen for the port, its file size
// as the device size and, as erase-block size, the sector_size of the device
// table's row it was opened for (0 when it was opened by path alone).
// Erasing writes 0xFF over the region; writes go straight to the file.
// Images have no bad blocks, lock and unlock always succeed, and nothing is
// ever locked. A block device's image answers the block device calls: its
// file size as the device size, never read-only, no force_ro; it knows no
// MTD request (ENOTTY).
//
// A file is never created or extended: opening a missing path fails with
// ENOENT, a path that is not a regular file with EINVAL; a read that would
// pass the end of the file fails with ENODATA, a write with ENOSPC, an erase
// with EINVAL.
//
// The port learns each file's status once, when it opens it: fstat answers
// with it and the size bounds every transfer until the close, and the port
// keeps each descriptor's position itself, reading and writing at it with
// pread and pwrite. A descriptor's file cannot change identity, and nothing
// here changes its size, so none of this changes an answer; it spares three
// system calls of every read.
#pragma once

#include "firmware_env/flash/device_table.h"
#include "firmware_env/flash/system_file_port.h"

#include <sys/stat.h>

#include <map>
#include <string>

namespace fwenv {

// What the image files of a port hold.
enum class ImageMedium : std::uint8_t { nor, nand, block };

class ImageFilePort final : public SystemFilePort {
public:
    explicit ImageFilePort(ImageMedium medium) : SystemFilePort("/sys"), medium_(medium) {}

    bool holds_image_files() const override { return true; }
    DeviceKind image_kind() const override
    {
        return medium_ == ImageMedium::block ? DeviceKind::block : DeviceKind::image_file;
    }
    int open(const char* path, int flags) override;
    // The file opened with the erase-block size of device's row.
    int open_device(const env_device& device, int flags) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t length) override;
    ssize_t write(int fd, const void* buffer, std::size_t length) override;
    off_t seek(int fd, off_t position) override;
    int fstat(int fd, struct stat* status) override;
    int get_info(int fd, mtd_info_user* info) override;
    int get_bad_block(int fd, std::int64_t* block_position) override;
    int unlock(int fd, const erase_info_user* region) override;
    int erase(int fd, const erase_info_user* region) override;
    int lock(int fd, const erase_info_user* region) override;
    int is_locked(int fd, const erase_info_user* region) override;
    ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) override;
    ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) override;
    int drop_cached(int fd, std::uint64_t position, std::uint64_t length) override;
    int get_size(int fd, std::uint64_t* size) override;
    int get_read_only(int fd, int* read_only) override;
    int start_volume_update(int fd, std::int64_t bytes) override;
    int start_leb_change(int fd, std::int32_t leb, std::int32_t bytes) override;

private:
    struct OpenFile {
        struct stat status;
        std::uint64_t position;
        std::uint32_t erase_size; // from the row the file was opened for, else 0

        std::uint64_t size() const { return static_cast<std::uint64_t>(status.st_size); }
    };

    // The file open as fd, or nullptr with errno EBADF.
    OpenFile* open_file(int fd);
    // The file open as fd when the port holds flash images, else nullptr
    // with errno ENOTTY: the MTD requests.
    OpenFile* flash_file(int fd);
    // transfer(position) of length bytes at fd's position, which moves on
    // by what it did; fails with beyond_end where the bytes do not all lie
    // in the file.
    template <typename Transfer>
    ssize_t at_position(int fd, std::size_t length, int beyond_end, Transfer transfer);
    // transfer() of length bytes at position of fd's file, which must hold
    // them all (else beyond_end).
    template <typename Transfer>
    ssize_t within_file(int fd, std::size_t length, std::uint64_t position, int beyond_end, Transfer transfer);
    ImageMedium medium_;
    std::map<int, OpenFile> files_; // the open descriptors
};

} // namespace fwenv
