#include "firmware_env/flash/device_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace fwenv {

namespace {

// The time waited as the message shows it: whole or fractional seconds,
// milliseconds below a second.
std::string wait_text(std::chrono::milliseconds timeout)
{
    const auto count = timeout.count();
    if (count < 1000)
        return std::to_string(count) + " ms";
    std::string text = std::to_string(count / 1000);
    if (count % 1000 != 0) {
        std::string fraction = std::to_string(1000 + count % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

// Takes the lock through one descriptor, waiting until deadline for other
// processes that hold it; false after the message.
bool lock_device(OpenDevice& lock, int operation, std::chrono::milliseconds timeout,
                 std::chrono::steady_clock::time_point deadline)
{
    // flock cannot wait with a bound of its own: poll, backing off up to a
    // few tens of milliseconds so a waiter follows a release quickly.
    std::chrono::milliseconds pause{1};
    while (lock.port().flock(lock.fd(), operation | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            lock.diagnostics().print_device_error("Cannot lock", lock.path());
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lock.diagnostics().print(
                "Timed out after %s waiting for the lock on %s: another process is using the environment\n",
                wait_text(timeout).c_str(), printable(lock.path()).c_str());
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{32});
    }
    return true;
}

} // namespace

int DeviceLock::release()
{
    int result = 0;
    for (OpenDevice& lock : locks_)
        if (lock.close() != 0)
            result = -1;
    locks_.clear();
    return result;
}

std::optional<DeviceLock> lock_devices(FlashPort& port, Diagnostics& diagnostics, const DeviceTable& table,
                                       LockMode mode, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // One device named twice (two copies on one device, or two of its
    // nodes) is locked once: a second flock of it through another
    // descriptor would wait on the first.
    std::vector<const env_device*> devices;
    for (const env_device& row : table.devices)
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const env_device* known) { return known->identity == row.identity; }))
            devices.push_back(&row);
    std::sort(devices.begin(), devices.end(),
              [](const env_device* a, const env_device* b) { return a->identity < b->identity; });

    const int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
    std::vector<OpenDevice> locks;
    for (const env_device* device : devices) {
        std::optional<OpenDevice> lock = OpenDevice::open_lock(port, diagnostics, *device);
        if (!lock || !lock_device(*lock, operation, timeout, deadline))
            return std::nullopt;
        locks.push_back(std::move(*lock));
    }
    return DeviceLock(std::move(locks));
}

} // namespace fwenv
