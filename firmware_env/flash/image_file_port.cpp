/*
 * Stands in for a flash or block device with a regular file. A successful open enters the
 * descriptor in files_ with the file's status, a position and an erase size, and later calls on
 * the contents look it up there, failing with EBADF when it is absent. Transfers are checked
 * against the recorded size and then made with pread or pwrite, so the kernel's own file offset
 * plays no part and the file never grows.
 */
#include "firmware_env/flash/image_file_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace fwenv {

namespace {

int failure(int error)
{
    errno = error;
    return -1;
}

// Whether length bytes from position stay inside a file of size bytes.
bool fits(std::uint64_t position, std::size_t length, std::uint64_t size)
{
    // The first test keeps the subtraction from wrapping, where position + length could overflow.
    // With size 0x80, position 0 and length 0x100, 0x100 <= 0x80 fails.
    return position <= size && length <= size - position;
}

} // namespace

int ImageFilePort::open(const char* path, int flags)
{
    // Without O_CREAT a missing file stays an ENOENT error.
    const int fd = open_without_waiting(path, flags & ~O_CREAT);
    if (fd < 0)
        return -1;
    struct stat status {};
    // A directory can be opened read-only, so the type is checked here. The error is kept in a
    // variable because close may change errno.
    const int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        return failure(error);
    }
    files_[fd] = OpenFile{status, 0, 0};
    return fd;
}

int ImageFilePort::open_device(const env_device& device, int flags)
{
    // Only this way in sets the erase size; after a plain open it stays 0 and erase checks no
    // alignment.
    const int fd = open(device.path.c_str(), flags);
    if (fd >= 0)
        files_.at(fd).erase_size = device.sector_size;
    return fd;
}

int ImageFilePort::close(int fd)
{
    // The entry goes first: once closed, the number may be given to another file.
    files_.erase(fd);
    return ::close(fd);
}

ImageFilePort::OpenFile* ImageFilePort::open_file(int fd)
{
    const auto file = files_.find(fd);
    if (file == files_.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &file->second;
}

// For calls that only MTD flash answers: a block medium gets ENOTTY, as from an ioctl the device
// does not know.
ImageFilePort::OpenFile* ImageFilePort::flash_file(int fd)
{
    OpenFile* file = open_file(fd);
    if (file != nullptr && medium_ == ImageMedium::block) {
        errno = ENOTTY;
        return nullptr;
    }
    return file;
}

off_t ImageFilePort::seek(int fd, off_t position)
{
    OpenFile* file = open_file(fd);
    if (file == nullptr)
        return -1;
    if (position < 0)
        return failure(EINVAL);
    // A position past the end is accepted here and refused by the next read or write.
    file->position = static_cast<std::uint64_t>(position);
    return position;
}

// All or nothing at the bounds: a length that does not fit fails with beyond_end before any byte
// moves. The position then advances by what was really transferred, so a short transfer can be
// continued.
template <typename Transfer>
ssize_t ImageFilePort::at_position(int fd, std::size_t length, int beyond_end, Transfer transfer)
{
    OpenFile* file = open_file(fd);
    if (file == nullptr)
        return -1;
    if (!fits(file->position, length, file->size()))
        return failure(beyond_end);
    const ssize_t done = transfer(static_cast<off_t>(file->position));
    if (done > 0)
        file->position += static_cast<std::uint64_t>(done);
    return done;
}

ssize_t ImageFilePort::read(int fd, void* buffer, std::size_t length)
{
    return at_position(fd, length, ENODATA, [&](off_t at) { return ::pread(fd, buffer, length, at); });
}

ssize_t ImageFilePort::write(int fd, const void* buffer, std::size_t length)
{
    return at_position(fd, length, ENOSPC, [&](off_t at) { return ::pwrite(fd, buffer, length, at); });
}

int ImageFilePort::fstat(int fd, struct stat* status)
{
    const OpenFile* file = open_file(fd);
    if (file == nullptr)
        return -1;
    *status = file->status;
    return 0;
}

int ImageFilePort::get_info(int fd, mtd_info_user* info)
{
    const OpenFile* file = flash_file(fd);
    if (file == nullptr)
        return -1;
    *info = mtd_info_user{};
    info->type = medium_ == ImageMedium::nand ? MTD_NANDFLASH : MTD_NORFLASH;
    // The MTD field has 32 bits, so a 5 GiB file shows 0xFFFFFFFF; get_size gives the full size.
    info->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(file->size(), UINT32_MAX));
    info->erasesize = file->erase_size;
    info->writesize = 1;
    return 0;
}

int ImageFilePort::get_bad_block(int fd, std::int64_t* /*block_position*/)
{
    return flash_file(fd) == nullptr ? -1 : 0;
}

int ImageFilePort::unlock(int /*fd*/, const erase_info_user* /*region*/)
{
    // A file has no block locks, so this succeeds without looking at the descriptor.
    return 0;
}

int ImageFilePort::lock(int /*fd*/, const erase_info_user* /*region*/)
{
    return 0;
}

int ImageFilePort::is_locked(int /*fd*/, const erase_info_user* /*region*/)
{
    return 0;
}

int ImageFilePort::erase(int fd, const erase_info_user* region)
{
    const OpenFile* file = flash_file(fd);
    if (file == nullptr)
        return -1;
    const std::uint32_t block = file->erase_size;
    // Summed in 64 bits: start 0xFFFFFF00 plus length 0x200 would wrap to 0x100 in 32 and pass the
    // size check.
    const std::uint64_t end = std::uint64_t{region->start} + region->length;
    // Testing block != 0 first avoids a division by zero. With blocks of 0x100, a start of 0x80 is
    // refused.
    if (region->length == 0 || end > file->size() ||
        (block != 0 && (region->start % block != 0 || region->length % block != 0)))
        return failure(EINVAL);

    // At most 64 KiB of 0xFF is held and written repeatedly: a region of 0x20000 bytes takes two
    // full pieces.
    const std::vector<std::uint8_t> erased(std::min<std::uint32_t>(region->length, 64 * 1024), 0xFF);
    std::uint64_t position = region->start;
    while (position < end) {
        const std::size_t piece = std::min<std::uint64_t>(erased.size(), end - position);
        const ssize_t written = ::pwrite(fd, erased.data(), piece, static_cast<off_t>(position));
        // A write of 0 bytes sets no errno and would loop for ever, so it becomes EIO.
        if (written <= 0)
            return written == 0 ? failure(EIO) : -1;
        position += static_cast<std::uint64_t>(written);
    }
    return 0;
}

// Takes its position from the caller and leaves the one set by seek untouched.
template <typename Transfer>
ssize_t ImageFilePort::within_file(int fd, std::size_t length, std::uint64_t position, int beyond_end,
                                   Transfer transfer)
{
    const OpenFile* file = open_file(fd);
    if (file == nullptr)
        return -1;
    if (!fits(position, length, file->size()))
        return failure(beyond_end);
    return transfer();
}

ssize_t ImageFilePort::pread(int fd, void* buffer, std::size_t length, std::uint64_t position)
{
    return within_file(fd, length, position, ENODATA,
                       [&] { return ::pread(fd, buffer, length, static_cast<off_t>(position)); });
}

ssize_t ImageFilePort::pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position)
{
    return within_file(fd, length, position, ENOSPC,
                       [&] { return ::pwrite(fd, buffer, length, static_cast<off_t>(position)); });
}

// A file's cached pages are its content: nothing is there to read again.
int ImageFilePort::drop_cached(int fd, std::uint64_t /*position*/, std::uint64_t /*length*/)
{
    // Failure is returned as the error number itself, not as -1.
    return open_file(fd) == nullptr ? errno : 0;
}

int ImageFilePort::get_size(int fd, std::uint64_t* size)
{
    const OpenFile* file = open_file(fd);
    if (file == nullptr)
        return -1;
    *size = file->size();
    return 0;
}

int ImageFilePort::get_read_only(int fd, int* read_only)
{
    if (open_file(fd) == nullptr)
        return -1;
    *read_only = 0;
    return 0;
}

int ImageFilePort::start_volume_update(int fd, std::int64_t /*bytes*/)
{
    // UBI updates do not exist on a file: a known descriptor gets ENOTTY, an unknown one keeps
    // EBADF.
    return open_file(fd) == nullptr ? -1 : failure(ENOTTY);
}

int ImageFilePort::start_leb_change(int fd, std::int32_t /*leb*/, std::int32_t /*bytes*/)
{
    return open_file(fd) == nullptr ? -1 : failure(ENOTTY);
}

} // namespace fwenv
