// The lock that keeps environment operations of different processes (and
// threads) apart: flock(2) on the device files themselves.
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

#include "firmware_env/flash/flash_port.h"

#include <chrono>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace fwenv {

enum class LockMode { shared, exclusive };

// The locks held on the distinct device files of one operation; releasing
// them is closing their descriptors. The descriptors are open for reading,
// so the devices can be read through them while the lock is held.
class DeviceLock {
public:
    // descriptors: the distinct files' ones; of_path: for each path locked,
    // the descriptor of its file.
    DeviceLock(FlashPort& port, std::vector<int> descriptors, std::vector<int> of_path);
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    DeviceLock& operator=(DeviceLock&&) = delete;
    ~DeviceLock();

    // The descriptor of the file of the index-th path locked.
    int descriptor(std::size_t index) const { return of_path_.at(index); }

private:
    FlashPort* port_;
    std::vector<int> descriptors_;
    std::vector<int> of_path_;
};

// Why the lock could not be had: the line to report and the errno to leave.
struct LockFailure {
    std::string message;
    int error;
};

// Locks every distinct file among paths in mode, waiting at most timeout in
// all for locks other processes hold. On failure nothing stays locked or
// open; the message names the device. errno ETIMEDOUT means the wait ran out.
std::variant<DeviceLock, LockFailure> lock_devices(FlashPort& port, std::span<const std::string> paths, LockMode mode,
                                                   std::chrono::milliseconds timeout);

} // namespace fwenv
