#include "firmware_env/flash/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <thread>
#include <utility>

namespace fwenv {

namespace {

// What tells device files apart: their device and inode numbers.
using Identity = std::pair<std::uint64_t, std::uint64_t>;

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

// Takes the lock of one device, waiting until deadline for other processes
// that hold it; false after the message.
bool lock_device(OpenDevice& device, int operation, std::chrono::milliseconds timeout,
                 std::chrono::steady_clock::time_point deadline)
{
    // flock cannot wait with a bound of its own: poll, backing off up to a
    // few tens of milliseconds so a waiter follows a release quickly.
    std::chrono::milliseconds pause{1};
    while (device.port().flock(device.fd(), operation | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            device.diagnostics().print_device_error("Cannot lock", device.path().c_str());
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            device.diagnostics().print(
                "Timed out after %s s waiting for the lock on %s: another process is using the environment\n",
                seconds_text(timeout).c_str(), printable(device.path()).c_str());
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{32});
    }
    return true;
}

} // namespace

DeviceLock::DeviceLock(std::vector<OpenDevice> devices, std::vector<std::size_t> of_path)
    : devices_(std::move(devices)), of_path_(std::move(of_path))
{}

int DeviceLock::release()
{
    int result = 0;
    for (OpenDevice& device : devices_)
        if (device.close() != 0)
            result = -1;
    devices_.clear();
    of_path_.clear();
    return result;
}

std::optional<DeviceLock> lock_devices(FlashPort& port, Diagnostics& diagnostics, std::span<const std::string> paths,
                                       LockMode mode, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<OpenDevice> devices;
    std::vector<Identity> identities;
    std::vector<std::size_t> of_path;
    for (const std::string& path : paths) {
        std::optional<OpenDevice> device = OpenDevice::open(port, diagnostics, path.c_str(), O_RDONLY);
        if (!device)
            return std::nullopt;
        struct stat status {};
        if (port.fstat(device->fd(), &status) != 0) {
            diagnostics.print_device_error("Cannot lock", path.c_str());
            return std::nullopt;
        }
        // One file named twice (two copies on one device) is locked once: a
        // second flock of it through another descriptor would wait on the
        // first.
        const Identity identity{status.st_dev, status.st_ino};
        const auto known = std::find(identities.begin(), identities.end(), identity);
        of_path.push_back(static_cast<std::size_t>(known - identities.begin()));
        if (known == identities.end()) {
            identities.push_back(identity);
            devices.push_back(std::move(*device));
        }
    }

    std::vector<std::size_t> order(devices.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return identities[a] < identities[b]; });
    const int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
    for (const std::size_t index : order)
        if (!lock_device(devices[index], operation, timeout, deadline))
            return std::nullopt;
    return DeviceLock(std::move(devices), std::move(of_path));
}

} // namespace fwenv
