// Moving image bytes between memory and the devices of the device table,
// through a flash port: every byte the store reads from flash or writes to
// it goes through here, the obsolete flag of an old copy too. Knows erase
// blocks, bad blocks, MTD types and the lock ioctls, block devices and
// their read-only state, UBI volumes and their two ways of change, and
// nothing of the environment above them: which device holds which copy,
// and what the bytes mean, are the caller's. Each routine works on the
// device by its row's kind.
//
// Every routine fails the same way: -1 (or nothing) after its one message
// to the diagnostics sink (one line, or two where a line is added to name
// the device), printed where the failure is found, with errno as the
// failing call left it.
#pragma once

#include "firmware_env/flash/device_table.h"
#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/flash_port.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwenv {

// What a read of a device found, which a write of the device in the same
// operation follows.
struct DeviceRead {
    std::uint8_t type = 0; // MTD flash's type, MTD_NORFLASH or MTD_NANDFLASH; 0 for other kinds
    // A UBI volume whose last update was interrupted (a power cut, a writer
    // killed): the kernel reads nothing of it until an update completes.
    bool unreadable = false;
};

// A device file open through the port, or what the lock of a device is
// taken on; closing it is this object's. It knows what a read of the
// device found (its MTD type, a UBI volume unreadable) once it was read, or
// when it was opened as a device an earlier read found so. A block device that
// make_writable() made writable through its force_ro switch is made
// read-only again when this object closes it, on every path. Messages name
// the configured path and go to the diagnostics sink.
class OpenDevice {
public:
    // Opens row's device with mode and close-on-exec (FlashPort::
    // open_device): no program the caller runs inherits a device. Every
    // kind opens so, a UBI volume with O_NONBLOCK too, which it does not
    // heed; a block device is synced by its writes and a UBI volume written
    // by its own requests. found: what a read of the device
    // found, if any. Nothing after "Can't open %s: %s\n".
    static std::optional<OpenDevice> open(FlashPort& port, Diagnostics& diagnostics, const env_device& row, int mode,
                                          DeviceRead found = {});
    // What the lock of row's device is taken on (FlashPort::open_lock),
    // read-only and close-on-exec: no program the caller runs inherits the
    // lock. Nothing after "Can't open %s: %s\n" naming row's path.
    static std::optional<OpenDevice> open_lock(FlashPort& port, Diagnostics& diagnostics, const env_device& row);

    OpenDevice(OpenDevice&& other) noexcept;
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    OpenDevice& operator=(OpenDevice&&) = delete;
    // A device still open (left by a failure or an exception) is closed
    // without a word.
    ~OpenDevice();

    // 0, or -1 after "I/O error on %s: %s\n". A force_ro switch this
    // object cleared is set again first, after "Warning: the force_ro
    // switch of %s could not be set back to 1: %s\n" where that fails.
    int close();

    // Asks the MTD type with MEMGETINFO: 0, or -1 after "Cannot get MTD
    // information: %s\n" (followed by "<path> is not an MTD device\n" when
    // the device knows no such ioctl, ENOTTY) or "Unsupported flash type
    // %u\n".
    int ask_type();
    // MTD_NORFLASH or MTD_NANDFLASH once asked, else 0.
    std::uint8_t type() const { return found_.type; }
    // What the read of the device found.
    const DeviceRead& found() const { return found_; }
    // A read of a UBI volume that the kernel refused (EBADF).
    void found_unreadable() { found_.unreadable = true; }
    // The device's size in bytes: MTD flash's as MEMGETINFO gave it once
    // asked, else 0; a block device's or a UBI volume's as the device check
    // found it.
    std::uint64_t size() const { return size_; }

    // Makes row's device, open for writing, ready to be written, before
    // anything is: 0, or -1 after the message of why it cannot be, errno
    // EROFS for a device that stays read-only. A block device the kernel
    // keeps read-only (BLKROGET) is made writable by clearing its force_ro
    // switch (an eMMC boot partition's), set again when this object closes;
    // without a switch, or where it does not help, it is refused: "<path> is
    // read-only, and it has no force_ro switch to make it writable\n" (or
    // "... and not by its force_ro switch, which is 0\n"),
    // "Cannot clear the force_ro switch of %s: %s\n", "<path> stays read-only
    // with its force_ro switch cleared\n". Other kinds need nothing.
    int make_writable(const env_device& row);
    FlashPort& port() const { return *port_; }
    Diagnostics& diagnostics() const { return *diagnostics_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const DeviceIdentity& identity() const { return identity_; }

private:
    OpenDevice(FlashPort& port, Diagnostics& diagnostics, const env_device& row, int fd, DeviceRead found);

    // Sets a force_ro switch this object cleared back to 1; false when that
    // fails, errno as it left it.
    bool restore_force_ro();

    FlashPort* port_;
    Diagnostics* diagnostics_;
    std::string path_;
    DeviceIdentity identity_;
    int fd_; // -1 once closed
    DeviceRead found_;
    std::uint64_t size_ = 0;
    bool force_ro_cleared_ = false;
};

// The size of row's device in bytes, asked through a descriptor opened for
// the question alone: a block device's (BLKGETSIZE64), MTD flash's
// (MEMGETINFO). Nothing after the message of the open, "Cannot get the size
// of %s: %s\n" or those of OpenDevice::ask_type().
std::optional<std::uint64_t> read_device_size(FlashPort& port, Diagnostics& diagnostics, const env_device& row);

// Reads the image of row, which lies on device (open for reading), into
// image (row.image_size bytes) from row.offset. MTD flash: asks the device
// its MTD type, then NOR in one read, NAND block by block over the good
// blocks of the reserved range. A block device: one pread. A UBI volume:
// one read; a volume whose last update was interrupted, which the kernel
// refuses to read (EBADF), holds no image: image is filled with 0xFF as
// erased flash reads, which no CRC matches, and device found unreadable.
int read_env_image(OpenDevice& device, const env_device& row, std::span<std::uint8_t> image);

// Erase blocks read one after another, as a search over the flash reads
// them: their bytes end to end, and where each block lies on the device.
struct BlocksRead {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> positions; // of each block, in the order read
};

// Reads up to count good erase blocks of block_size bytes from the block at
// start on (a multiple of block_size), as far as end (no further than the
// device's positions end, positions_end()): on NOR in one read,
// on NAND block by block, passing over bad blocks as the image reads do, so
// that the bytes lie as an image read from any of the blocks would find
// them. device's type has been asked. Prints nothing: what is read serves a
// search for what the flash holds, which learns nothing from a block it
// cannot read; a failing query or read ends the blocks there.
BlocksRead read_good_blocks(OpenDevice& device, std::uint64_t block_size, std::uint64_t start, std::uint64_t count,
                            std::uint64_t end);

// The first length bytes at each of places on device (positions in
// ascending order), one read each, for a search that looks at many erase
// blocks before it reads any whole: positions holds the places read, bytes
// their length bytes each, in order. On NAND a place in a bad block of
// block_size bytes is passed over. Prints nothing, as read_good_blocks; a
// failing query or read ends the places there.
BlocksRead read_block_heads(OpenDevice& device, std::uint64_t block_size, std::span<const std::uint64_t> places,
                            std::size_t length);

// Writes image as row's copy on device, made writable (OpenDevice::
// make_writable), as the read of the device found it (OpenDevice::found).
//
// A block device: one pwrite of the image at row.offset, then fsync; no
// erase, and nothing outside the image is written. A UBI volume: the
// logical erase block that holds the whole image is replaced by UBI's
// atomic change (UBI_IOCEBCH), so that after a power cut the volume holds
// the old copy or the new one; an image across blocks, or a volume the
// read found unreadable, is written by an update of the whole volume
// (UBI_IOCVOLUP) up to the image's end, which a cut leaves unreadable. What
// the changed block or volume held outside the image reads as 0xFF
// afterwards. Messages: "Write error on %s: %s\n", "UBI atomic LEB change
// error on %s: %s\n", "UBI volume update error on %s: %s\n".
//
// MTD flash: erases and writes the erase blocks the image occupies from
// row.offset.
// Bytes of those blocks outside the image are read back first and written
// again; on NOR, where one erase clears the whole reserved range, that
// covers the whole range, and the write stops after the last byte that is
// not 0xFF (the erase has set the rest). NAND passes over bad blocks, one
// erase block at a time. Every erase and write lies between an unlock and
// a lock of its region (see below). Afterwards every region written is read
// back and compared with what it should hold, so that a write the chip
// ignored (a protected block) fails with EIO. Positions stay below 2^31: a
// transfer that would reach further fails the range test with its message.
//
// On every kind what was written is read back and compared (on a block
// device from the device, the kernel's cached copy dropped): a difference
// fails with EIO after "Verify error on %s at 0x%llx: flash holds 0x%02x,
// wrote 0x%02x\n".
int write_env_range(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> image);

// Sets the flag byte of row's copy at position on device to obsolete and
// reads it back; a flag the device does not hold fails with EIO. MTD flash:
// cleared in place (NOR programming clears bits without an erase), between
// an unlock and a lock of the reserved range, after "Cannot seek to set the
// flag on %s \n" or "Could not set obsolete flag: %s\n" where that fails.
// A block device: the byte written and synced. A UBI volume: the copy is
// read and written again with the flag changed, as write_env_range writes
// it; one the read found unreadable holds no copy to mark. Other messages:
// those of the read-back.
int mark_env_obsolete(OpenDevice& device, const env_device& row, std::uint64_t position, std::uint8_t obsolete);

// The byte at position of row's copy on device, as the device holds it
// now: a flag byte whose clearing failed. Nothing after the message of the
// failed read.
std::optional<std::uint8_t> read_env_byte(OpenDevice& device, const env_device& row, std::uint64_t position);

// The lock ioctls on flash whose protection is coarser than one copy.
//
// The board's SPI NOR protects one area, from a 64 KiB step to the top of
// the chip: MEMLOCK of a range that reaches the top, or reaches the area
// already protected, makes the one area reach down to that range, so the
// lock of one copy also covers a copy above it; MEMUNLOCK can only shrink
// the area from its bottom, so the upper copy's own unlock then fails, and
// its writes report success and change nothing. The bits survive a power
// cycle. Two rules keep every copy writable by an unlock of its own range,
// boot after boot:
// - a lock is kept only where MEMISLOCKED shows it confined to its region:
//   the erase block just below the region and the one just after it are not
//   locked. Otherwise the region is unlocked again, which gives the area
//   back its extent before the lock;
// - an unlock that fails and leaves the whole region locked shows an area
//   reaching below the region (left by other software, or by an older
//   store): the device is then unlocked from its start to the region's
//   end, the one unlock that lifts it.
// A MEMISLOCKED that fails counts as not locked. Drivers without lock
// support fail these calls; nothing depends on them then, and the
// read-back still shows whether a write took.

} // namespace fwenv
