// The lock that keeps environment operations of different processes (and
// of different threads: each call has descriptors of its own) apart:
// flock(2) on what the port's open_lock() opens for each device of the
// table, one object per device whichever name or node the configuration
// gives it (see system_file_port.h).
//
// A change holds it exclusively from before the first copy is read until the
// last byte is written; a read holds it shared, so that it never sees a copy
// that is being erased or written. flock needs no file of its own, so it
// works on a read-only root file system, and the kernel drops it when the
// descriptor closes or its process dies: nothing is left to clean up after
// a crash or a power loss. Two configurations naming the same device lock
// the same object, so they are serialised too; the devices are locked in
// the order of their identity (device number, or file system and inode),
// never of their configuration lines, so two copies never deadlock.
#pragma once

#include "firmware_env/flash/device_table.h"
#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/flash/flash_port.h"

#include <chrono>
#include <optional>
#include <vector>

namespace fwenv {

enum class LockMode { shared, exclusive };

// The lock of one operation: a descriptor per distinct device, locked;
// letting the lock go is closing them.
class DeviceLock {
public:
    explicit DeviceLock(std::vector<OpenDevice> locks) : locks_(std::move(locks)) {}

    // Closes every descriptor, which lets the lock go: 0, or -1 after "I/O
    // error on %s: %s\n" for each close that fails. Descriptors left open
    // when the lock goes otherwise are closed without a word.
    int release();

private:
    std::vector<OpenDevice> locks_;
};

// Locks every distinct device of table (rows the device check has
// examined) in mode, waiting at most timeout in all for locks that other
// processes hold. Nothing after the message naming the device ("Can't open
// %s: %s\n", "Cannot lock %s: %s\n" or "Timed out after <time> waiting for
// the lock on %s: another process is using the environment\n", the last
// with errno ETIMEDOUT, the time as "60 s", "1.5 s" or, below a second, "200
// ms"); nothing stays open or locked then.
std::optional<DeviceLock> lock_devices(FlashPort& port, Diagnostics& diagnostics, const DeviceTable& table,
                                       LockMode mode, std::chrono::milliseconds timeout);

} // namespace fwenv
