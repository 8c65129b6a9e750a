/*
 * Locks a set of device files in three passes: it opens and identifies each path, sorts the
 * distinct files by device and inode, then takes flock on them in that order against one shared
 * deadline. The descriptors opened in the first pass are the ones locked and finally handed to
 * DeviceLock, whose destructor closes them. Until that handover the target list owns them, so a
 * failure has to close them before it returns.
 */
#include "firmware_env/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

namespace fwenv {

namespace {

// One distinct file to lock. It borrows path from the caller's span, and a file named twice keeps
// the first name for messages.
struct LockTarget {
    std::uint64_t device;
    std::uint64_t inode;
    int fd;
    const std::string* path;

    // Inode numbers are unique only within one device, so both parts are compared, device first.
    auto identity() const { return std::tie(device, inode); }
};

std::string device_error(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error) + "\n";
}

// Drops trailing zeros. Adding 1000 keeps the fraction's leading ones: 30 gives 1030, then "030",
// then "03", hence "0.03"; 2000 gives plain "2".
std::string seconds_text(std::chrono::milliseconds timeout)
{
    const auto count = timeout.count();
    std::string text = std::to_string(count / 1000);
    if (count % 1000 != 0) {
        std::string fraction = std::to_string(1000 + count % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

} // namespace

DeviceLock::DeviceLock(FlashPort& port, std::vector<int> descriptors, std::vector<int> of_path)
    : port_(&port), descriptors_(std::move(descriptors)), of_path_(std::move(of_path))
{}

// Empties the source, so that its destructor does not close descriptors the new object now owns.
DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : port_(other.port_), descriptors_(std::exchange(other.descriptors_, {})),
      of_path_(std::exchange(other.of_path_, {}))
{}

DeviceLock::~DeviceLock()
{
    // Closing drops the lock; a failed close cannot keep it either.
    for (const int fd : descriptors_)
        port_->close(fd);
}

std::variant<DeviceLock, LockFailure> lock_devices(FlashPort& port, std::span<const std::string> paths, LockMode mode,
                                                   std::chrono::milliseconds timeout)
{
    // One deadline covers all the files together; it does not restart for each.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<LockTarget> targets;
    std::vector<int> of_path;
    // Takes the error as an argument because the closes here may overwrite errno.
    const auto fail = [&](std::string message, int error) {
        for (const LockTarget& target : targets)
            port.close(target.fd);
        return LockFailure{std::move(message), error};
    };

    for (const std::string& path : paths) {
        const int fd = port.open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return fail(device_error("Can't open", path, error), error);
        }
        struct stat status {};
        if (port.fstat(fd, &status) != 0) {
            const int error = errno;
            // This descriptor is not in targets yet, so fail would not close it.
            port.close(fd);
            return fail(device_error("Cannot lock", path, error), error);
        }
        const LockTarget target{status.st_dev, status.st_ino, fd, &path};
        // One file named twice (two copies on one device) is locked once: a
        // second flock of it through another descriptor would wait on the first.
        const auto known = std::find_if(targets.begin(), targets.end(),
                                        [&](const LockTarget& other) { return other.identity() == target.identity(); });
        if (known != targets.end()) {
            port.close(fd);
            of_path.push_back(known->fd);
        } else {
            targets.push_back(target);
            of_path.push_back(fd);
        }
    }
    // Sorting leaves of_path valid, since it holds descriptor values and not positions in targets.
    std::sort(targets.begin(), targets.end(),
              [](const LockTarget& a, const LockTarget& b) { return a.identity() < b.identity(); });

    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (const LockTarget& target : targets) {
        // flock cannot wait with a bound of its own: poll, backing off up to
        // a few tens of milliseconds so a waiter follows a release quickly.
        std::chrono::milliseconds pause{1};
        while (port.flock(target.fd, operation) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK)
                return fail(device_error("Cannot lock", *target.path, error), error);
            const auto now = std::chrono::steady_clock::now();
            // Checked only after a refused attempt, so a timeout of 0 still tries each file once.
            if (now >= deadline)
                return fail("Timed out after " + seconds_text(timeout) + " s waiting for the lock on " + *target.path +
                                ": another process is using the environment\n",
                            ETIMEDOUT);
            // The last sleep is cut to the time left. With 30 ms the pauses are 1, 2, 4 and 8,
            // then about 15 in place of 16, followed by a final attempt.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds{32});
        }
    }

    std::vector<int> descriptors;
    for (const LockTarget& target : targets)
        descriptors.push_back(target.fd);
    return DeviceLock(port, std::move(descriptors), std::move(of_path));
}

} // namespace fwenv
