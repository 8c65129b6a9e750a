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
    std::uint64_t block_size;  // S
    std::int64_t block_start;  // B: P rounded down to a block boundary
    std::uint64_t in_block;    // k: P - B
    std::int64_t range_top;    // T: end of the range reserved for the image

    TransferShape(const env_device& row, std::uint64_t position)
        : block_size(row.sector_size),
          block_start(static_cast<std::int64_t>(position & block_mask())),
          in_block(position - static_cast<std::uint64_t>(block_start)),
          range_top(static_cast<std::int64_t>((row.offset & block_mask()) +
                                              std::uint64_t{row.sector_count} * block_size))
    {
    }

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
    return OpenDevice(port, diagnostics, row, fd);
}

OpenDevice::OpenDevice(OpenDevice&& other) noexcept
    : port_(other.port_), diagnostics_(other.diagnostics_), row_(other.row_), fd_(std::exchange(other.fd_, -1))
{
}

OpenDevice::~OpenDevice()
{
    if (fd_ >= 0)
        port_->close(fd_);
}

bool OpenDevice::close()
{
    if (port_->close(std::exchange(fd_, -1)) != 0) {
        diagnostics_->print_device_error("I/O error on", row_->path);
        return false;
    }
    return true;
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

    if (!nand && !TransferShape::within(shape.block_start + static_cast<std::int64_t>(write_length),
                                        shape.range_top)) {
        device.diagnostics().print("End of range reached, aborting\n");
        return -1;
    }

    const std::uint8_t* data = source;
    std::vector<std::uint8_t> read_back;
    const bool nor_range_beyond_image = !nand && static_cast<std::uint64_t>(range_length) > write_length;
    if (write_length > n || nor_range_beyond_image) {
        // NAND needs only the blocks it rewrites; NOR rewrites the whole range.
        const std::uint64_t length = nand ? write_length : static_cast<std::uint64_t>(range_length);
        try {
            read_back.resize(length);
        } catch (const std::bad_alloc&) {
            const int error = ENOMEM;
            device.diagnostics().print("Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length),
                                       std::strerror(error));
            return -1;
        }
        if (read_env_range(device, read_back.data(), length, static_cast<std::uint64_t>(block), type) !=
            static_cast<std::int64_t>(length))
            return -1;
        std::copy(source, source + n, read_back.begin() + static_cast<std::ptrdiff_t>(shape.in_block));
        data = read_back.data();
    }

    erase_info_user region{0, static_cast<std::uint32_t>(erase_length)};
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
        // Lock ioctls are advisory here: many drivers do not support them.
        device.port().unlock(device.fd(), &region);
        if (device.port().erase(device.fd(), &region) != 0) {
            device.diagnostics().print_device_error("MTD erase error on", row.path);
            return -1;
        }
        if (device.port().seek(device.fd(), static_cast<off_t>(block)) == -1) {
            device.diagnostics().print_device_error("Seek error on", row.path);
            return -1;
        }
        if (device.port().write(device.fd(), data + done, static_cast<std::size_t>(erase_length)) != erase_length) {
            device.diagnostics().print_device_error("Write error on", row.path);
            return -1;
        }
        device.port().lock(device.fd(), &region);
        done += static_cast<std::uint64_t>(erase_length);
        block += static_cast<std::int64_t>(shape.block_size);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace fwenv
