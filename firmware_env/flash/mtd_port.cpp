#include "firmware_env/flash/mtd_port.h"

#include "firmware_env/flash/fork_safe_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace fwenv {

namespace {

// The descriptors open through any MtdPort of the process, -1 in the free
// places; read and changed only with the guard held, or in a child just
// forked, where no other thread is left.
ForkSafeLock table_guard;
constinit std::array<int, MtdPort::max_open_descriptors> open_descriptors = [] {
    std::array<int, MtdPort::max_open_descriptors> free{};
    free.fill(-1);
    return free;
}();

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

int* place_of(int fd)
{
    const auto place = std::find(open_descriptors.begin(), open_descriptors.end(), fd);
    return place == open_descriptors.end() ? nullptr : &*place;
}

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
    for (int& fd : open_descriptors)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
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
    int* place = place_of(-1);
    if (place == nullptr) {
        errno = EMFILE;
        return -1;
    }
    const int fd = open_without_waiting(path, flags);
    if (fd >= 0)
        *place = fd;
    return fd;
}

int MtdPort::close(int fd)
{
    const TableTurn turn;
    if (int* place = place_of(fd))
        *place = -1;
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

} // namespace fwenv
