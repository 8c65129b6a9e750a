// The lock that keeps environment operations of different processes (and
// threads) apart: flock(2) on the device files themselves, through the
// descriptors the operation reads the copies by.
//
// A change holds it exclusively from before the first copy is read until the
// last byte is written; a read holds it shared, so that it never sees a copy
// that is being erased or written. flock needs no file of its own, so it
// works on a read-only root file system, and the kernel drops it when the
// descriptor closes or its process dies: nothing is left to clean up after
// a crash or a power loss. Two configurations naming the same device lock
// the same inode, so they are serialised too; the files are locked in the
// order of their identity (device, inode), never of their configuration
// lines, so two copies never deadlock.
#pragma once

#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/flash/flash_port.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwenv {

enum class LockMode { shared, exclusive };

// The distinct device files of one operation, open for reading and locked;
// letting the lock go is closing them.
class DeviceLock {
public:
    // devices: one per distinct file; of_path: for each path locked, the
    // index of its file's device.
    DeviceLock(std::vector<OpenDevice> devices, std::vector<std::size_t> of_path);

    // The device of the index-th path locked: the same one for two names of
    // one file.
    OpenDevice& device(std::size_t index) { return devices_.at(of_path_.at(index)); }

    // Closes every device, which lets the lock go: 0, or -1 after "I/O
    // error on %s: %s\n" for each close that fails. Devices left open when
    // the lock goes otherwise are closed without a word.
    int release();

private:
    std::vector<OpenDevice> devices_;
    std::vector<std::size_t> of_path_;
};

// Opens every distinct file among paths read-only (close-on-exec) and
// locks it in mode, waiting at most timeout in all for locks that other
// processes hold. Nothing after the message naming the device ("Can't open
// %s: %s\n", "Cannot lock %s: %s\n" or "Timed out after %s s waiting for
// the lock on %s: another process is using the environment\n", the last
// with errno ETIMEDOUT); nothing stays open or locked then.
std::optional<DeviceLock> lock_devices(FlashPort& port, Diagnostics& diagnostics, std::span<const std::string> paths,
                                       LockMode mode, std::chrono::milliseconds timeout);

} // namespace fwenv
