// The environment's copies on flash: loading every configured copy and
// choosing the current one, and writing a changed image as the new copy.
// Both sides of the flag schemes live here: which flags make a copy
// current, and which flag the new copy and the old one get. Every byte
// goes to and from flash through the flash access.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"
#include "firmware_env/flash/device_lock.h"
#include "firmware_env/flash/device_table.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/mismatch.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace fwenv {

// Every configured copy as read from flash, and the one that is current.
struct CopiesRead {
    DeviceTable table; // the devices the copies were read from
    DeviceLock lock;   // their lock, held
    // For a change, the descriptors that read block devices, kept open
    // until the change is written: the kernel drops a block device's cached
    // pages when its last descriptor closes, and the write (the old copy's
    // flag byte) would read them from the device again. And those that read
    // UBI volumes, open for writing, which write them.
    std::list<OpenDevice> kept_open{};
    struct Copy {
        EnvImage image;
        bool crc_valid;
        DeviceRead found; // what the read of its device found
    };
    std::vector<Copy> copies{}; // in device order, one per configured device
    flag_scheme scheme = FLAG_NONE;
    // The copy with a valid CRC; of two valid ones, the newer by the flag
    // scheme; copy 0 when none is valid.
    int current = 0;
    // Where the flash holds what the configuration does not say, one line
    // each (see mismatch.h): a copy of the other layout; where no copy is
    // of either, the image sizes and offsets the search of flash_search.h
    // finds; of two valid copies, flags of the other scheme.
    std::vector<Mismatch> mismatches{};

    bool any_valid() const;
    // The copy the next change is written to: with two copies the other
    // one, with one copy itself.
    int next_written() const { return copies.size() == 2 ? 1 - current : current; }
};

// Locks the devices of table (as read_device_table in config.h examined
// them) in mode (see device_lock.h) and reads every copy, each through a
// descriptor of its own that is closed again (for a change, one of a block
// device or a UBI volume is kept open instead, kept_open); the lock stays
// held. Fails,
// after a message, at the stage lock (when the lock cannot be had within
// env.lock_timeout, errno ETIMEDOUT says other processes kept it) or
// copies. Never writes to flash. The search for what the flash holds reads
// only when no copy is valid in either layout.
Loaded<CopiesRead> read_copies(const Environment& env, DeviceTable table, LockMode mode);

// The image of the current copy that read_copies finds in the devices of
// the configuration as read_device_table reads it, holding the default
// environment when no copy is valid (after "Warning: Bad CRC, using default
// environment\n"), or nothing after a message; the lock is held shared
// while the copies are read, and let go, every device closed, before the
// image is handed over. Never writes to flash. Each of the mismatches
// read_copies finds adds its line after the warning, the one of flags
// beginning with "Warning: " (it comes without the warning), and sets
// *mismatched when given: the image is then no backup of the board.
Loaded<EnvImage> load_environment(const Environment& env, bool* mismatched = nullptr);

// A change in progress: the loaded image, and the exclusive lock that keeps
// every other process off the copies from before the first is read until
// the new one is written and the lock is let go.
struct EnvironmentChange {
    DeviceTable table; // the devices of the copies, whose rows the write follows
    EnvImage image;
    DeviceLock lock;
    std::list<OpenDevice> kept_open; // as CopiesRead's
    // Whether the image is the current copy as read, with a valid CRC; when
    // no copy was valid it holds the default environment instead.
    bool copy_valid = false;
    // What the read of each copy's device found, which its write follows.
    std::vector<DeviceRead> found{};
};

// load_environment for a change: the same image, the lock exclusive and
// kept. A mismatch refuses the change instead, with its line and errno
// EINVAL (stage copies), before anything is erased: the write would put
// the default environment over the board's variables (a layout, size or
// offset the boot loader does not read), or flags it reads otherwise.
Loaded<EnvironmentChange> load_for_change(const Environment& env);

// Writes the change's image back, its CRC already sealed by the caller, and
// lets the lock go. With one copy the image is erased and rewritten in
// place. With two copies it goes to the other device with its flag byte
// updated by image.scheme; under the boolean scheme the old copy's flag
// byte is then cleared, under the incremental scheme the old copy is not
// touched. What is written (the new copy, the old copy's flag byte) is read
// back; where the flash does not hold it the write fails, and a new copy
// that does not verify leaves the old one current. When the new copy is on
// flash but the old copy's flag cannot be cleared, the result is what the
// next load will take: 0 after "Warning: the old copy's flag on %s at 0x%llx
// could not be cleared; the new environment is in use\n" when the flags as
// the flash holds them make the new copy current, else -1 with the old copy
// current (the new copy's flag is cleared when the old one cannot be read
// back). Two copies whose image_size differs are refused before anything is
// changed or written ("Environment copies differ in size ..."), since the
// copy written would never pass its own CRC check.
//
// The devices are opened for writing by the names of the change's rows,
// the current copy's first. Returns 0, or -1 after a message; every device
// is closed again, and a close that fails (of a device written or of the
// lock's) makes the result -1.
int write_environment(const Environment& env, EnvironmentChange& change);

} // namespace fwenv
