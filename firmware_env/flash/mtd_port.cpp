#include "firmware_env/flash/mtd_port.h"

#include "firmware_env/flash/fork_safe_lock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/ubi-user.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

namespace fwenv {

namespace {

// The descriptors open through any MtdPort of the process, as many as the
// calls of all threads hold; read and changed only with the guard held, or
// in a child just forked, where no other thread is left. Both are ready
// before the library's code runs, as the fork handlers need them.
ForkSafeLock table_guard;
constinit std::vector<int> open_descriptors;

// The guard for the span of one call, errno left as the call left it.
class TableTurn {
public:
    TableTurn() { table_guard.lock(); }
    ~TableTurn()
    {
        const int error = errno;
        table_guard.unlock();
        errno = error;
    }
    TableTurn(const TableTurn&) = delete;
    TableTurn& operator=(const TableTurn&) = delete;
};

// A fork waits for an open or close in progress, and none starts until the
// fork is done, so the child's table holds exactly its inherited
// descriptors of the port.
void before_fork()
{
    table_guard.lock();
}

void after_fork_in_parent()
{
    table_guard.unlock();
}

// The operations those descriptors belong to ran in other threads, which
// the child does not have.
void after_fork_in_child()
{
    const int error = errno;
    for (const int fd : open_descriptors)
        ::close(fd);
    open_descriptors.clear();
    table_guard.reset_in_child();
    errno = error;
}

[[maybe_unused]] const int fork_handlers = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

} // namespace

// The store opens, uses and closes its descriptors within one call; the
// exact open mode is part of what the library promises its callers.
int MtdPort::open(const char* path, int flags)
{
    const TableTurn turn;
    try {
        // Room for the note before the open: a descriptor open and not
        // noted would survive in a child.
        open_descriptors.reserve(open_descriptors.size() + 1);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = open_without_waiting(path, flags);
    if (fd >= 0)
        open_descriptors.push_back(fd);
    return fd;
}

int MtdPort::close(int fd)
{
    const TableTurn turn;
    std::erase(open_descriptors, fd);
    return ::close(fd);
}

ssize_t MtdPort::read(int fd, void* buffer, std::size_t length)
{
    return ::read(fd, buffer, length);
}

ssize_t MtdPort::write(int fd, const void* buffer, std::size_t length)
{
    return ::write(fd, buffer, length);
}

int MtdPort::get_info(int fd, mtd_info_user* info)
{
    return ::ioctl(fd, MEMGETINFO, info);
}

int MtdPort::get_bad_block(int fd, std::int64_t* block_position)
{
    return ::ioctl(fd, MEMGETBADBLOCK, block_position);
}

int MtdPort::unlock(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMUNLOCK, region);
}

int MtdPort::erase(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMERASE, region);
}

int MtdPort::lock(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMLOCK, region);
}

int MtdPort::is_locked(int fd, const erase_info_user* region)
{
    return ::ioctl(fd, MEMISLOCKED, region);
}

int MtdPort::get_size(int fd, std::uint64_t* size)
{
    return ::ioctl(fd, BLKGETSIZE64, size);
}

int MtdPort::get_read_only(int fd, int* read_only)
{
    return ::ioctl(fd, BLKROGET, read_only);
}

int MtdPort::start_volume_update(int fd, std::int64_t bytes)
{
    return ::ioctl(fd, UBI_IOCVOLUP, &bytes);
}

int MtdPort::start_leb_change(int fd, std::int32_t leb, std::int32_t bytes)
{
    ubi_leb_change_req request{};
    request.lnum = leb;
    request.bytes = bytes;
    request.dtype = 3; // "unknown", which every kernel takes; newer ones ignore it
    return ::ioctl(fd, UBI_IOCEBCH, &request);
}

} // namespace fwenv
