#include "firmware_env/flash/flash_access.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace fwenv {

namespace {

// Seeks take signed 32-bit positions on the controller, so every position
// the store reaches lies below 2^31.
constexpr std::int64_t position_limit = std::int64_t{1} << 31;

// The erase-block arithmetic of one transfer of n bytes at position P on the
// device of one row, all in 64 bits so that nothing wraps.
struct TransferShape {
    std::uint64_t block_size; // S
    std::int64_t block_start; // B: P rounded down to a block boundary
    std::uint64_t in_block;   // k: P - B
    std::int64_t range_top;   // T: end of the range reserved for the image

    TransferShape(const env_device& row, std::uint64_t position)
        : block_size(row.sector_size), block_start(static_cast<std::int64_t>(position & block_mask())),
          in_block(position - static_cast<std::uint64_t>(block_start)),
          range_top(
              static_cast<std::int64_t>((row.offset & block_mask()) + std::uint64_t{row.sector_count} * block_size))
    {}

    std::uint64_t block_mask() const { return ~(block_size - 1); }
    // k + n rounded up to whole blocks.
    std::uint64_t write_length(std::uint64_t n) const { return (in_block + n + block_size - 1) & block_mask(); }
    // Whether a transfer ending at end stays within limit and below 2^31.
    static bool within(std::int64_t end, std::int64_t limit) { return limit < position_limit && end <= limit; }
};

// 0 for a good block (always on NOR), positive for a bad one, negative when
// the query failed.
int check_bad_block(OpenDevice& device, std::uint8_t type, std::int64_t* block_position)
{
    if (type != MTD_NANDFLASH)
        return 0;
    const int result = device.port().get_bad_block(device.fd(), block_position);
    if (result < 0)
        device.diagnostics().print_errno("Cannot read bad block mark");
    return result;
}

// Reads n bytes of the image at position P into buffer: on NOR in one read,
// on NAND block by block over the good blocks of the reserved range.
// Returns n, or -1.
std::int64_t read_env_range(OpenDevice& device, std::uint8_t* buffer, std::uint64_t n, std::uint64_t position,
                            std::uint8_t type)
{
    const env_device& row = device.row();
    const TransferShape shape(row, position);
    std::int64_t block = shape.block_start;
    std::uint64_t in_block = shape.in_block;
    std::uint64_t step = 0;
    std::int64_t limit = 0;
    std::uint64_t chunk = n;
    if (type == MTD_NANDFLASH) {
        step = shape.block_size;
        limit = shape.range_top;
        chunk = std::min(n, shape.block_size - in_block);
    } else {
        limit = static_cast<std::int64_t>(position + n);
    }

    std::uint64_t done = 0;
    while (done < n) {
        const int bad = check_bad_block(device, type, &block);
        if (bad < 0)
            return -1;
        if (!TransferShape::within(block + static_cast<std::int64_t>(in_block + chunk), limit)) {
            device.diagnostics().print("Too few good blocks within range\n");
            return -1;
        }
        if (bad > 0) {
            block += static_cast<std::int64_t>(step);
            continue;
        }
        device.port().seek(device.fd(), static_cast<off_t>(block + static_cast<std::int64_t>(in_block)));
        if (device.port().read(device.fd(), buffer + done, chunk) != static_cast<ssize_t>(chunk)) {
            device.diagnostics().print_device_error("Read error on", row.path);
            return -1;
        }
        done += chunk;
        chunk = std::min(n - done, step);
        in_block = 0;
        block += static_cast<std::int64_t>(step);
    }
    return static_cast<std::int64_t>(done);
}

// Makes buffer length bytes long; false after "Cannot malloc %u bytes: %s\n".
bool allocate(OpenDevice& device, std::vector<std::uint8_t>& buffer, std::uint64_t length)
{
    try {
        buffer.resize(length);
    } catch (const std::bad_alloc&) {
        const int error = ENOMEM;
        device.diagnostics().print("Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length), std::strerror(error));
        return false;
    }
    return true;
}

// Whether MEMISLOCKED reports all of [start, start + length) locked; a
// region off the device, or a driver that cannot tell, counts as unlocked.
bool reported_locked(OpenDevice& device, std::uint64_t start, std::uint64_t length)
{
    if (length == 0 || start + length > static_cast<std::uint64_t>(position_limit))
        return false;
    const erase_info_user region{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)};
    return device.port().is_locked(device.fd(), &region) == 1;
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

// Reads the image of the open device's row: its type first, then its bytes.
int read_opened_image(OpenDevice& device, std::span<std::uint8_t> image)
{
    mtd_info_user info{};
    if (device.port().get_info(device.fd(), &info) < 0) {
        device.diagnostics().print_errno("Cannot get MTD information");
        return -1;
    }
    if (info.type != MTD_NORFLASH && info.type != MTD_NANDFLASH) {
        device.diagnostics().print("Unsupported flash type %u\n", static_cast<unsigned>(info.type));
        return -1;
    }
    env_device& row = device.row();
    row.flash_type = info.type;
    const std::int64_t read = read_env_range(device, image.data(), image.size(), row.offset, info.type);
    return read == static_cast<std::int64_t>(image.size()) ? 0 : -1;
}

} // namespace

std::optional<OpenDevice> OpenDevice::open(FlashPort& port, Diagnostics& diagnostics, env_device& row, int mode)
{
    const int fd = port.open(row.path, mode);
    if (fd < 0) {
        diagnostics.print_device_error("Can't open", row.path);
        return std::nullopt;
    }
    return OpenDevice(port, diagnostics, row, fd, true);
}

OpenDevice OpenDevice::borrow(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd)
{
    return OpenDevice(port, diagnostics, row, fd, false);
}

OpenDevice::OpenDevice(OpenDevice&& other) noexcept
    : port_(other.port_), diagnostics_(other.diagnostics_), row_(other.row_), fd_(std::exchange(other.fd_, -1)),
      owned_(other.owned_)
{}

OpenDevice::~OpenDevice()
{
    if (fd_ >= 0 && owned_)
        port_->close(fd_);
}

bool OpenDevice::close()
{
    const int fd = std::exchange(fd_, -1);
    if (owned_ && port_->close(fd) != 0) {
        diagnostics_->print_device_error("I/O error on", row_->path);
        return false;
    }
    return true;
}

int read_env_image_through(FlashPort& port, Diagnostics& diagnostics, env_device& row, int fd,
                           std::span<std::uint8_t> image)
{
    OpenDevice device = OpenDevice::borrow(port, diagnostics, row, fd);
    return read_opened_image(device, image);
}

int read_env_image(FlashPort& port, Diagnostics& diagnostics, env_device& row, std::span<std::uint8_t> image)
{
    auto device = OpenDevice::open(port, diagnostics, row, O_RDONLY);
    if (!device)
        return -1;
    const int result = read_opened_image(*device, image);
    if (!device->close())
        return -1;
    return result;
}

std::int64_t write_env_range(OpenDevice& device, const std::uint8_t* source, std::uint64_t n, std::uint64_t position,
                             std::uint8_t type)
{
    const env_device& row = device.row();
    const TransferShape shape(row, position);
    const bool nand = type == MTD_NANDFLASH;
    std::int64_t block = shape.block_start;
    const std::uint64_t write_length = shape.write_length(n);
    const std::int64_t range_length = shape.range_top - shape.block_start;
    const std::int64_t erase_length = nand ? static_cast<std::int64_t>(shape.block_size) : range_length;

    if (!nand && !TransferShape::within(shape.block_start + static_cast<std::int64_t>(write_length), shape.range_top)) {
        device.diagnostics().print("End of range reached, aborting\n");
        return -1;
    }

    const std::uint8_t* data = source;
    std::vector<std::uint8_t> read_back;
    const bool nor_range_beyond_image = !nand && static_cast<std::uint64_t>(range_length) > write_length;
    if (write_length > n || nor_range_beyond_image) {
        // NAND needs only the blocks it rewrites; NOR rewrites the whole range.
        const std::uint64_t length = nand ? write_length : static_cast<std::uint64_t>(range_length);
        if (!allocate(device, read_back, length))
            return -1;
        if (read_env_range(device, read_back.data(), length, static_cast<std::uint64_t>(block), type) !=
            static_cast<std::int64_t>(length))
            return -1;
        std::copy(source, source + n, read_back.begin() + static_cast<std::ptrdiff_t>(shape.in_block));
        data = read_back.data();
    }

    erase_info_user region{0, static_cast<std::uint32_t>(erase_length)};
    std::vector<std::int64_t> passes; // the block each pass erased and wrote
    std::uint64_t done = 0;
    while (done < write_length) {
        const int bad = check_bad_block(device, type, &block);
        if (bad < 0)
            return bad;
        if (!TransferShape::within(block + erase_length, shape.range_top)) {
            device.diagnostics().print("End of range reached, aborting\n");
            return -1;
        }
        if (bad > 0) {
            block += static_cast<std::int64_t>(shape.block_size);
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
        lock_region(device, region);
        passes.push_back(block);
        done += static_cast<std::uint64_t>(erase_length);
        block += static_cast<std::int64_t>(shape.block_size);
    }

    // The read-back goes over the same good blocks, each pass whole: what
    // the erase had to clear counts as much as what was programmed.
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
        const std::span<const std::uint8_t> expected{data + pass * static_cast<std::uint64_t>(erase_length),
                                                     static_cast<std::size_t>(erase_length)};
        if (!verify_written(device, expected, static_cast<std::uint64_t>(passes[pass])))
            return -1;
    }
    return static_cast<std::int64_t>(done);
}

erase_info_user reserved_region(const env_device& row)
{
    const TransferShape shape(row, row.offset);
    // No position at or beyond 2^31 is ever written, so none is locked.
    const std::int64_t top = std::max(std::min(shape.range_top, position_limit), shape.block_start);
    return {static_cast<std::uint32_t>(shape.block_start), static_cast<std::uint32_t>(top - shape.block_start)};
}

void unlock_region(OpenDevice& device, const erase_info_user& region)
{
    FlashPort& port = device.port();
    if (port.unlock(device.fd(), &region) == 0 || !reported_locked(device, region.start, region.length))
        return;
    const erase_info_user from_device_start{0, region.start + region.length};
    port.unlock(device.fd(), &from_device_start);
}

void lock_region(OpenDevice& device, const erase_info_user& region)
{
    FlashPort& port = device.port();
    if (port.lock(device.fd(), &region) != 0)
        return;
    const std::uint64_t block = device.row().sector_size;
    const std::uint64_t start = region.start;
    const std::uint64_t end = start + region.length;
    const bool spread =
        (start >= block && reported_locked(device, start - block, block)) || reported_locked(device, end, block);
    if (spread)
        port.unlock(device.fd(), &region);
}

bool verify_written(OpenDevice& device, std::span<const std::uint8_t> expected, std::uint64_t position)
{
    const env_device& row = device.row();
    std::vector<std::uint8_t> held;
    if (!allocate(device, held, expected.size()))
        return false;
    if (device.port().seek(device.fd(), static_cast<off_t>(position)) == -1) {
        device.diagnostics().print_device_error("Seek error on", row.path);
        return false;
    }
    if (device.port().read(device.fd(), held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
        device.diagnostics().print_device_error("Read error on", row.path);
        return false;
    }
    const auto [wrote, holds] = std::mismatch(expected.begin(), expected.end(), held.begin());
    if (wrote == expected.end())
        return true;
    device.diagnostics().print(
        "Verify error on %s at 0x%llx: flash holds 0x%02x, wrote 0x%02x\n", row.path,
        static_cast<unsigned long long>(position + static_cast<std::uint64_t>(wrote - expected.begin())),
        static_cast<unsigned>(*holds), static_cast<unsigned>(*wrote));
    // The flash took the write without an error of its own; what the lock
    // ioctls left in errno before would tell the caller nothing.
    errno = EIO;
    return false;
}

} // namespace fwenv
