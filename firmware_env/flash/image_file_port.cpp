#include "firmware_env/flash/image_file_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <vector>

namespace fwenv {

namespace {

int failure(int error)
{
    errno = error;
    return -1;
}

// The file's size, or -1 with errno.
off_t file_size(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

// Whether length bytes from the descriptor's position stay inside the file;
// -1 with errno when the position or size cannot be had.
int fits(int fd, std::size_t length)
{
    const off_t size = file_size(fd);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (size < 0 || position < 0)
        return -1;
    return position <= size && length <= static_cast<std::uint64_t>(size - position) ? 1 : 0;
}

} // namespace

std::optional<std::uint64_t> ImageFilePort::known_size(const char* path)
{
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

int ImageFilePort::open(const char* path, int flags)
{
    const int fd = ::open(path, flags & ~O_CREAT);
    if (fd < 0)
        return -1;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        return failure(error);
    }
    paths_[fd] = path;
    return fd;
}

int ImageFilePort::close(int fd)
{
    paths_.erase(fd);
    return ::close(fd);
}

ssize_t ImageFilePort::read(int fd, void* buffer, std::size_t length)
{
    const int inside = fits(fd, length);
    if (inside <= 0)
        return inside < 0 ? -1 : failure(ENODATA);
    return ::read(fd, buffer, length);
}

ssize_t ImageFilePort::write(int fd, const void* buffer, std::size_t length)
{
    const int inside = fits(fd, length);
    if (inside <= 0)
        return inside < 0 ? -1 : failure(ENOSPC);
    return ::write(fd, buffer, length);
}

std::uint32_t ImageFilePort::erase_size_of(int fd) const
{
    const auto open_file = paths_.find(fd);
    if (open_file == paths_.end())
        return 0;
    for (const env_device& row : rows_)
        if (open_file->second == row.path)
            return row.sector_size;
    return 0;
}

int ImageFilePort::get_info(int fd, mtd_info_user* info)
{
    const off_t size = file_size(fd);
    if (size < 0)
        return -1;
    *info = mtd_info_user{};
    info->type = mtd_type_;
    info->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), UINT32_MAX));
    info->erasesize = erase_size_of(fd);
    info->writesize = 1;
    return 0;
}

int ImageFilePort::get_bad_block(int fd, std::int64_t* /*block_position*/)
{
    return file_size(fd) < 0 ? -1 : 0;
}

int ImageFilePort::unlock(int /*fd*/, const erase_info_user* /*region*/) { return 0; }

int ImageFilePort::lock(int /*fd*/, const erase_info_user* /*region*/) { return 0; }

int ImageFilePort::is_locked(int /*fd*/, const erase_info_user* /*region*/) { return 0; }

int ImageFilePort::erase(int fd, const erase_info_user* region)
{
    const off_t size = file_size(fd);
    if (size < 0)
        return -1;
    const std::uint32_t block = erase_size_of(fd);
    const std::uint64_t end = std::uint64_t{region->start} + region->length;
    if (region->length == 0 || end > static_cast<std::uint64_t>(size) ||
        (block != 0 && (region->start % block != 0 || region->length % block != 0)))
        return failure(EINVAL);

    const std::vector<std::uint8_t> erased(std::min<std::uint32_t>(region->length, 64 * 1024), 0xFF);
    std::uint64_t position = region->start;
    while (position < end) {
        const std::size_t piece = std::min<std::uint64_t>(erased.size(), end - position);
        const ssize_t written = ::pwrite(fd, erased.data(), piece, static_cast<off_t>(position));
        if (written <= 0)
            return written == 0 ? failure(EIO) : -1;
        position += static_cast<std::uint64_t>(written);
    }
    return 0;
}

} // namespace fwenv
