#include "firmware_env/flash/flash_access.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fwenv {

namespace {

// The erase-block arithmetic of one transfer at a position on the device of
// one row, all in 64 bits so that nothing wraps.
struct TransferShape {
    std::uint64_t block_size;  // S
    std::uint64_t block_start; // B: the position rounded down to a block boundary
    std::uint64_t in_block;    // k: the position's offset in that block
    std::uint64_t range_top;   // T: the end of the range reserved for the image

    TransferShape(const env_device& row, std::uint64_t position)
        : block_size(row.sector_size), block_start(erase_block_start(row, position)), in_block(position - block_start),
          range_top(reserved_end(row))
    {}

    // k + n rounded up to whole blocks.
    std::uint64_t write_length(std::uint64_t n) const { return (in_block + n + block_size - 1) & ~(block_size - 1); }
    // Whether a transfer ending at end stays within limit and below 2^31.
    static bool within(std::uint64_t end, std::uint64_t limit) { return limit < position_limit && end <= limit; }
};

// 0 for a good block (always on NOR), positive for a bad one, negative
// when the query failed.
int query_bad_block(OpenDevice& device, std::uint64_t block)
{
    if (device.type() != MTD_NANDFLASH)
        return 0;
    auto position = static_cast<std::int64_t>(block);
    return device.port().get_bad_block(device.fd(), &position);
}

// query_bad_block, with the message of a failed query.
int check_bad_block(OpenDevice& device, std::uint64_t block)
{
    const int result = query_bad_block(device, block);
    if (result < 0)
        device.diagnostics().print_errno("Cannot read bad block mark");
    return result;
}

// Reads n bytes of row's image at position into buffer: on NOR in one read,
// on NAND block by block over the good blocks of the reserved range.
int read_env_range(OpenDevice& device, const env_device& row, std::uint8_t* buffer, std::uint64_t n,
                   std::uint64_t position)
{
    const TransferShape shape(row, position);
    const bool nand = device.type() == MTD_NANDFLASH;
    const std::uint64_t step = nand ? shape.block_size : 0;
    const std::uint64_t limit = nand ? shape.range_top : position + n;
    std::uint64_t block = shape.block_start;
    std::uint64_t in_block = shape.in_block;
    std::uint64_t chunk = nand ? std::min(n, shape.block_size - in_block) : n;
    std::uint64_t done = 0;
    while (done < n) {
        const int bad = check_bad_block(device, block);
        if (bad < 0)
            return -1;
        if (!TransferShape::within(block + in_block + chunk, limit)) {
            device.diagnostics().print("Too few good blocks within range\n");
            return -1;
        }
        if (bad > 0) {
            block += step;
            continue;
        }
        device.port().seek(device.fd(), static_cast<off_t>(block + in_block));
        if (device.port().read(device.fd(), buffer + done, chunk) != static_cast<ssize_t>(chunk)) {
            device.diagnostics().print_device_error("Read error on", row.path);
            return -1;
        }
        done += chunk;
        chunk = std::min(n - done, step);
        in_block = 0;
        block += step;
    }
    return 0;
}

// Makes buffer length bytes long; false after "Cannot malloc %u bytes: %s\n".
bool allocate(OpenDevice& device, std::vector<std::uint8_t>& buffer, std::uint64_t length)
{
    try {
        if (length > buffer.max_size())
            throw std::length_error("read-back buffer");
        buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        errno = ENOMEM;
        device.diagnostics().print("Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length),
                                   std::strerror(ENOMEM));
        return false;
    }
    return true;
}

// The range reserved for row's image as one region of the lock ioctls: from
// the erase block of its offset to the range top (no further than 2^31).
erase_info_user reserved_region(const env_device& row)
{
    const std::uint64_t start = reserved_start(row);
    // No position at or beyond 2^31 is ever written, so none is locked.
    const std::uint64_t top = std::max(std::min(reserved_end(row), position_limit), start);
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(top - start)};
}

// Whether MEMISLOCKED reports all of [start, start + length) locked; a
// region off the device, or a driver that cannot tell, counts as unlocked.
bool reported_locked(OpenDevice& device, std::uint64_t start, std::uint64_t length)
{
    if (length == 0 || start + length > position_limit)
        return false;
    const erase_info_user region{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)};
    return device.port().is_locked(device.fd(), &region) == 1;
}

// MEMUNLOCK of region before it is erased or written, by the rules in the
// header.
void unlock_region(OpenDevice& device, const erase_info_user& region)
{
    FlashPort& port = device.port();
    if (port.unlock(device.fd(), &region) == 0 || !reported_locked(device, region.start, region.length))
        return;
    const erase_info_user from_device_start{0, region.start + region.length};
    port.unlock(device.fd(), &from_device_start);
}

// MEMLOCK of region after it is written, kept only where confined to it.
void lock_region(OpenDevice& device, const env_device& row, const erase_info_user& region)
{
    FlashPort& port = device.port();
    if (port.lock(device.fd(), &region) != 0)
        return;
    const std::uint64_t block = row.sector_size;
    const std::uint64_t start = region.start;
    const std::uint64_t end = start + region.length;
    const bool spread =
        (start >= block && reported_locked(device, start - block, block)) || reported_locked(device, end, block);
    if (spread)
        port.unlock(device.fd(), &region);
}

// Reads what the device holds at position into held, in one read (a
// pread on a block device); false after "Seek error on %s: %s\n" or "Read
// error on %s: %s\n".
bool read_back(OpenDevice& device, const env_device& row, std::span<std::uint8_t> held, std::uint64_t position)
{
    if (row.kind == DeviceKind::block) {
        if (device.port().pread(device.fd(), held.data(), held.size(), position) == static_cast<ssize_t>(held.size()))
            return true;
        device.diagnostics().print_device_error("Read error on", row.path);
        return false;
    }
    if (device.port().seek(device.fd(), static_cast<off_t>(position)) == -1) {
        device.diagnostics().print_device_error("Seek error on", row.path);
        return false;
    }
    if (device.port().read(device.fd(), held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
        device.diagnostics().print_device_error("Read error on", row.path);
        return false;
    }
    return true;
}

// Reads expected.size() bytes at position back and compares them with
// expected. False after the message of a failed read, or after "Verify
// error on %s at 0x%llx: flash holds 0x%02x, wrote 0x%02x\n" for the first
// byte that differs.
bool verify_written(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> expected,
                    std::uint64_t position)
{
    std::vector<std::uint8_t> held;
    if (!allocate(device, held, expected.size()) || !read_back(device, row, held, position))
        return false;
    const auto [wrote, holds] = std::mismatch(expected.begin(), expected.end(), held.begin());
    if (wrote == expected.end())
        return true;
    device.diagnostics().print(
        "Verify error on %s at 0x%llx: flash holds 0x%02x, wrote 0x%02x\n", printable(row.path).c_str(),
        static_cast<unsigned long long>(position + static_cast<std::uint64_t>(wrote - expected.begin())),
        static_cast<unsigned>(*holds), static_cast<unsigned>(*wrote));
    // The flash took the write without an error of its own; what the lock
    // ioctls left in errno before would tell the caller nothing.
    errno = EIO;
    return false;
}

// How much of length bytes of data a NOR pass programs after its erase: up
// to the last byte that is not 0xFF, since the erase has set the rest and
// programming 0xFF changes nothing.
std::size_t programmed_length(const std::uint8_t* data, std::size_t length)
{
    std::size_t kept = length;
    while (kept > 0 && data[kept - 1] == 0xFF)
        --kept;
    return kept;
}

// Programs value into the byte at position, without an erase.
bool program_flag(OpenDevice& device, const env_device& row, std::uint64_t position, std::uint8_t value)
{
    if (device.port().seek(device.fd(), static_cast<off_t>(position)) < 0) {
        device.diagnostics().print("Cannot seek to set the flag on %s \n", printable(row.path).c_str());
        return false;
    }
    if (device.port().write(device.fd(), &value, 1) < 0) {
        device.diagnostics().print_errno("Could not set obsolete flag");
        return false;
    }
    return true;
}

// Writes bytes at position of a block device and syncs them, then reads
// them back from the device: its cached copy of them dropped, the read
// comes from the medium.
int write_block(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> bytes, std::uint64_t position)
{
    FlashPort& port = device.port();
    if (port.pwrite(device.fd(), bytes.data(), bytes.size(), position) != static_cast<ssize_t>(bytes.size()) ||
        port.fsync(device.fd()) != 0) {
        device.diagnostics().print_device_error("Write error on", row.path);
        return -1;
    }
    // A failure leaves the cached copy, which the read-back then compares.
    port.drop_cached(device.fd(), position, bytes.size());
    return verify_written(device, row, bytes, position) ? 0 : -1;
}

// Writes image as row's copy on a UBI volume (see write_env_range), then
// reads it back.
int write_volume(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> image)
{
    FlashPort& port = device.port();
    // Only an update that completes clears the mark of an interrupted one,
    // which kept the read from reading anything: an atomic change of one
    // block would leave the volume unreadable.
    const bool one_leb = changes_one_leb(row) && !device.found().unreadable;
    const std::uint64_t start = one_leb ? row.offset - row.offset % row.volume.leb_size : 0;
    std::vector<std::uint8_t> padded;
    std::span<const std::uint8_t> data = image;
    if (start != row.offset) {
        if (!allocate(device, padded, image_end(row) - start))
            return -1;
        std::fill(padded.begin(), padded.end(), std::uint8_t{0xFF});
        std::copy(image.begin(), image.end(), padded.begin() + static_cast<std::ptrdiff_t>(row.offset - start));
        data = padded;
    }
    const int started = one_leb
                            ? port.start_leb_change(device.fd(), static_cast<std::int32_t>(start / row.volume.leb_size),
                                                    static_cast<std::int32_t>(data.size()))
                            : port.start_volume_update(device.fd(), static_cast<std::int64_t>(data.size()));
    if (started != 0) {
        device.diagnostics().print_device_error(
            one_leb ? "UBI atomic LEB change error on" : "UBI volume update error on", row.path);
        return -1;
    }
    if (port.write(device.fd(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        device.diagnostics().print_device_error("Write error on", row.path);
        return -1;
    }
    return verify_written(device, row, image, row.offset) ? 0 : -1;
}

// write_env_range on MTD flash.
int write_flash_range(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> image);

} // namespace

OpenDevice::OpenDevice(FlashPort& port, Diagnostics& diagnostics, const env_device& row, int fd, DeviceRead found)
    : port_(&port), diagnostics_(&diagnostics), path_(row.path), identity_(row.identity), fd_(fd), found_(found),
      size_(row.kind == DeviceKind::block || row.kind == DeviceKind::ubi_volume ? row.device_size : 0)
{}

std::optional<OpenDevice> OpenDevice::open(FlashPort& port, Diagnostics& diagnostics, const env_device& row, int mode,
                                           DeviceRead found)
{
    // A UBI volume neither waits in its open nor heeds O_NONBLOCK in its
    // reads and writes: it keeps the flag, which spares the call that would
    // clear it (see FlashPort::open).
    const int kind_flags = row.kind == DeviceKind::ubi_volume ? O_NONBLOCK : 0;
    const int fd = port.open_device(row, mode | O_CLOEXEC | kind_flags);
    if (fd < 0) {
        diagnostics.print_device_error("Can't open", row.path);
        return std::nullopt;
    }
    return OpenDevice(port, diagnostics, row, fd, found);
}

std::optional<OpenDevice> OpenDevice::open_lock(FlashPort& port, Diagnostics& diagnostics, const env_device& row)
{
    const int fd = port.open_lock(row.path.c_str(), row.identity);
    if (fd < 0) {
        diagnostics.print_device_error("Can't open", row.path);
        return std::nullopt;
    }
    return OpenDevice(port, diagnostics, row, fd, {});
}

OpenDevice::OpenDevice(OpenDevice&& other) noexcept
    : port_(other.port_), diagnostics_(other.diagnostics_), path_(std::move(other.path_)), identity_(other.identity_),
      fd_(std::exchange(other.fd_, -1)), found_(other.found_), size_(other.size_),
      force_ro_cleared_(std::exchange(other.force_ro_cleared_, false))
{}

OpenDevice::~OpenDevice()
{
    if (fd_ < 0)
        return;
    // Only a failure that came first closes a device this way: its errno
    // stays the caller's, and the device is made read-only again all the
    // same.
    const int error = errno;
    restore_force_ro();
    port_->close(fd_);
    errno = error;
}

bool OpenDevice::restore_force_ro()
{
    return !std::exchange(force_ro_cleared_, false) || port_->write_force_ro(identity_, true) == 0;
}

int OpenDevice::close()
{
    // After the device's last write, before its lock goes.
    if (!restore_force_ro()) {
        const int error = errno;
        diagnostics_->print("Warning: the force_ro switch of %s could not be set back to 1: %s\n",
                            printable(path_).c_str(), std::strerror(error));
    }
    if (port_->close(std::exchange(fd_, -1)) != 0) {
        diagnostics_->print_device_error("I/O error on", path_.c_str());
        return -1;
    }
    return 0;
}

int OpenDevice::ask_type()
{
    mtd_info_user info{};
    if (port_->get_info(fd_, &info) < 0) {
        diagnostics_->print_errno("Cannot get MTD information");
        // The line above names no device: with two configured, the user
        // could not tell which one is wrong.
        if (errno == ENOTTY)
            diagnostics_->print("%s is not an MTD device\n", printable(path_).c_str());
        return -1;
    }
    if (info.type != MTD_NORFLASH && info.type != MTD_NANDFLASH) {
        diagnostics_->print("Unsupported flash type %u\n", static_cast<unsigned>(info.type));
        return -1;
    }
    found_.type = info.type;
    size_ = info.size;
    return 0;
}

int OpenDevice::make_writable(const env_device& row)
{
    if (row.kind != DeviceKind::block)
        return 0;
    int read_only = 0;
    if (port_->get_read_only(fd_, &read_only) != 0) {
        diagnostics_->print_device_error("Cannot tell whether it may write", path_);
        return -1;
    }
    if (read_only == 0)
        return 0;
    // eMMC boot partitions come up read-only, their switch at 1: it is
    // cleared for the change and set again when the device is closed.
    const int forced = port_->read_force_ro(identity_);
    if (forced < 0 && errno != ENOENT) {
        diagnostics_->print_device_error("Cannot read the force_ro switch of", path_);
        return -1;
    }
    if (forced != 1) {
        diagnostics_->print(forced < 0 ? "%s is read-only, and it has no force_ro switch to make it writable\n"
                                       : "%s is read-only, and not by its force_ro switch, which is 0\n",
                            printable(path_).c_str());
        errno = EROFS;
        return -1;
    }
    if (port_->write_force_ro(identity_, false) != 0) {
        diagnostics_->print_device_error("Cannot clear the force_ro switch of", path_);
        return -1;
    }
    force_ro_cleared_ = true;
    if (port_->get_read_only(fd_, &read_only) != 0 || read_only != 0) {
        diagnostics_->print("%s stays read-only with its force_ro switch cleared\n", printable(path_).c_str());
        errno = EROFS;
        return -1;
    }
    return 0;
}

std::optional<std::uint64_t> read_device_size(FlashPort& port, Diagnostics& diagnostics, const env_device& row)
{
    std::optional<OpenDevice> device = OpenDevice::open(port, diagnostics, row, O_RDONLY);
    if (!device)
        return std::nullopt;
    std::uint64_t size = 0;
    if (row.kind == DeviceKind::block) {
        if (port.get_size(device->fd(), &size) != 0) {
            diagnostics.print_device_error("Cannot get the size of", row.path);
            return std::nullopt;
        }
    } else {
        if (device->ask_type() != 0)
            return std::nullopt;
        size = device->size();
    }
    if (device->close() != 0)
        return std::nullopt;
    return size;
}

int read_env_image(OpenDevice& device, const env_device& row, std::span<std::uint8_t> image)
{
    switch (row.kind) {
    case DeviceKind::block:
        return read_back(device, row, image, row.offset) ? 0 : -1;
    case DeviceKind::ubi_volume:
        if (device.port().seek(device.fd(), static_cast<off_t>(row.offset)) != -1 &&
            device.port().read(device.fd(), image.data(), image.size()) == static_cast<ssize_t>(image.size()))
            return 0;
        if (errno == EBADF) {
            std::fill(image.begin(), image.end(), std::uint8_t{0xFF});
            device.found_unreadable();
            return 0;
        }
        device.diagnostics().print_device_error("Read error on", row.path);
        return -1;
    default:
        if (device.ask_type() != 0)
            return -1;
        return read_env_range(device, row, image.data(), image.size(), row.offset);
    }
}

BlocksRead read_good_blocks(OpenDevice& device, std::uint64_t block_size, std::uint64_t start, std::uint64_t count,
                            std::uint64_t end)
{
    BlocksRead read;
    const bool nand = device.type() == MTD_NANDFLASH;
    // NOR has no bad blocks: every block is read, all in one read.
    const std::uint64_t per_read = nand ? 1 : count;
    std::uint64_t block = start;
    while (read.positions.size() < count && block < end) {
        const std::uint64_t blocks = std::min({per_read, count - read.positions.size(), (end - block) / block_size});
        if (blocks == 0)
            break;
        const int bad = query_bad_block(device, block);
        if (bad < 0)
            break;
        if (bad > 0) {
            block += block_size;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(blocks * block_size);
        const std::size_t held = read.bytes.size();
        try {
            read.bytes.resize(held + length);
        } catch (const std::bad_alloc&) {
            break;
        }
        if (device.port().seek(device.fd(), static_cast<off_t>(block)) != static_cast<off_t>(block) ||
            device.port().read(device.fd(), read.bytes.data() + held, length) != static_cast<ssize_t>(length)) {
            read.bytes.resize(held);
            break;
        }
        for (std::uint64_t each = 0; each < blocks; ++each)
            read.positions.push_back(block + each * block_size);
        block += blocks * block_size;
    }
    return read;
}

BlocksRead read_block_heads(OpenDevice& device, std::uint64_t block_size, std::span<const std::uint64_t> places,
                            std::size_t length)
{
    BlocksRead read;
    for (const std::uint64_t place : places) {
        const int bad = query_bad_block(device, place - place % block_size);
        if (bad < 0)
            break;
        if (bad > 0)
            continue;
        const std::size_t held = read.bytes.size();
        read.bytes.resize(held + length);
        if (device.port().seek(device.fd(), static_cast<off_t>(place)) != static_cast<off_t>(place) ||
            device.port().read(device.fd(), read.bytes.data() + held, length) != static_cast<ssize_t>(length)) {
            read.bytes.resize(held);
            break;
        }
        read.positions.push_back(place);
    }
    return read;
}

int write_env_range(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> image)
{
    switch (row.kind) {
    case DeviceKind::block:
        return write_block(device, row, image, row.offset);
    case DeviceKind::ubi_volume:
        return write_volume(device, row, image);
    default:
        return write_flash_range(device, row, image);
    }
}

namespace {

int write_flash_range(OpenDevice& device, const env_device& row, std::span<const std::uint8_t> image)
{
    const std::uint64_t n = image.size();
    const TransferShape shape(row, row.offset);
    const bool nand = device.type() == MTD_NANDFLASH;
    const std::uint64_t write_length = shape.write_length(n);
    const std::uint64_t range_length = shape.range_top - shape.block_start;
    const std::uint64_t erase_length = nand ? shape.block_size : range_length;
    std::uint64_t block = shape.block_start;

    if (!nand && !TransferShape::within(shape.block_start + write_length, shape.range_top)) {
        device.diagnostics().print("End of range reached, aborting\n");
        return -1;
    }

    const std::uint8_t* data = image.data();
    std::vector<std::uint8_t> read_back;
    const bool nor_range_beyond_image = !nand && range_length > write_length;
    if (write_length > n || nor_range_beyond_image) {
        // NAND needs only the blocks it rewrites; NOR rewrites the whole range.
        const std::uint64_t length = nand ? write_length : range_length;
        if (!allocate(device, read_back, length) || read_env_range(device, row, read_back.data(), length, block) != 0)
            return -1;
        std::copy(image.begin(), image.end(), read_back.begin() + static_cast<std::ptrdiff_t>(shape.in_block));
        data = read_back.data();
    }

    erase_info_user region{0, static_cast<std::uint32_t>(erase_length)};
    std::vector<std::uint64_t> passes; // the block each pass erased and wrote
    std::uint64_t done = 0;
    while (done < write_length) {
        const int bad = check_bad_block(device, block);
        if (bad < 0)
            return -1;
        if (!TransferShape::within(block + erase_length, shape.range_top)) {
            device.diagnostics().print("End of range reached, aborting\n");
            return -1;
        }
        if (bad > 0) {
            block += shape.block_size;
            continue;
        }
        region.start = static_cast<std::uint32_t>(block);
        unlock_region(device, region);
        if (device.port().erase(device.fd(), &region) != 0) {
            device.diagnostics().print_device_error("MTD erase error on", row.path);
            return -1;
        }
        if (device.port().seek(device.fd(), static_cast<off_t>(block)) == -1) {
            device.diagnostics().print_device_error("Seek error on", row.path);
            return -1;
        }
        // NAND pages are written whole; NOR up to its last byte that is not
        // 0xFF, which is what the erase left everywhere.
        const auto pass_length = static_cast<std::size_t>(erase_length);
        const std::size_t programmed = nand ? pass_length : programmed_length(data + done, pass_length);
        if (device.port().write(device.fd(), data + done, programmed) != static_cast<ssize_t>(programmed)) {
            device.diagnostics().print_device_error("Write error on", row.path);
            return -1;
        }
        lock_region(device, row, region);
        passes.push_back(block);
        done += erase_length;
        block += shape.block_size;
    }

    // The read-back goes over the same good blocks, each pass whole: what
    // the erase had to clear counts as much as what was programmed.
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
        const std::span<const std::uint8_t> expected{data + pass * erase_length,
                                                     static_cast<std::size_t>(erase_length)};
        if (!verify_written(device, row, expected, passes[pass]))
            return -1;
    }
    return 0;
}

} // namespace

int mark_env_obsolete(OpenDevice& device, const env_device& row, std::uint64_t position, std::uint8_t obsolete)
{
    if (row.kind == DeviceKind::block)
        return write_block(device, row, {&obsolete, 1}, position);
    if (row.kind == DeviceKind::ubi_volume) {
        if (device.found().unreadable)
            return 0;
        // A volume takes no write in place: the copy is changed as a whole,
        // atomically where it fits in one logical erase block.
        std::vector<std::uint8_t> copy;
        if (!allocate(device, copy, row.image_size) || !read_back(device, row, copy, row.offset))
            return -1;
        copy.at(static_cast<std::size_t>(position - row.offset)) = obsolete;
        return write_volume(device, row, copy);
    }
    // The old copy's own write left its range locked where the chip
    // allows: the flag is programmed between an unlock and a lock again.
    const erase_info_user region = reserved_region(row);
    unlock_region(device, region);
    const bool programmed = program_flag(device, row, position, obsolete);
    const int error = errno;
    lock_region(device, row, region);
    errno = error;
    if (!programmed)
        return -1;
    return verify_written(device, row, {&obsolete, 1}, position) ? 0 : -1;
}

std::optional<std::uint8_t> read_env_byte(OpenDevice& device, const env_device& row, std::uint64_t position)
{
    std::uint8_t byte = 0;
    if (!read_back(device, row, {&byte, 1}, position))
        return std::nullopt;
    return byte;
}

} // namespace fwenv
