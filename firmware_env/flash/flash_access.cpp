#include "firmware_env/flash/flash_access.h"

#include "firmware_env/image_layout.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace fwenv {

namespace {

// Seeks take signed 32-bit positions on the controller, so every position
// the store reaches lies below 2^31.
constexpr std::int64_t position_limit = std::int64_t{1} << 31;

// "<what> <path>: <strerror(errno)>\n", the form of every message about a
// flash device.
void report_device_error(const char* what, const char* path)
{
    const int error = errno;
    std::fprintf(stderr, "%s %s: %s\n", what, path, std::strerror(error));
}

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
int check_bad_block(Environment& env, int fd, std::uint8_t type, std::int64_t* block_position)
{
    if (type != MTD_NANDFLASH)
        return 0;
    const int result = env.flash.get_bad_block(fd, block_position);
    if (result < 0)
        std::perror("Cannot read bad block mark");
    return result;
}

// Reads n bytes of the image at position P into buffer: on NOR in one read,
// on NAND block by block over the good blocks of the reserved range.
// Returns n, or -1.
std::int64_t read_env_range(Environment& env, int d, int fd, std::uint8_t* buffer, std::uint64_t n,
                            std::uint64_t position, std::uint8_t type)
{
    const env_device& row = env.env_devices[d];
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
        const int bad = check_bad_block(env, fd, type, &block);
        if (bad < 0)
            return -1;
        if (!TransferShape::within(block + static_cast<std::int64_t>(in_block + chunk), limit)) {
            std::fputs("Too few good blocks within range\n", stderr);
            return -1;
        }
        if (bad > 0) {
            block += static_cast<std::int64_t>(step);
            continue;
        }
        env.flash.seek(fd, static_cast<off_t>(block + static_cast<std::int64_t>(in_block)));
        if (env.flash.read(fd, buffer + done, chunk) != static_cast<ssize_t>(chunk)) {
            report_device_error("Read error on", row.path);
            return -1;
        }
        done += chunk;
        chunk = std::min(n - done, step);
        in_block = 0;
        block += static_cast<std::int64_t>(step);
    }
    return static_cast<std::int64_t>(done);
}

// Erases and writes the blocks that n bytes at position P occupy. Bytes of
// those blocks outside the image are read back first and written again; on
// NOR that covers the whole reserved range, which its single erase clears.
// Returns the count written, or a negative value.
std::int64_t write_env_range(Environment& env, int d, int fd, const std::uint8_t* source, std::uint64_t n,
                             std::uint64_t position, std::uint8_t type)
{
    const env_device& row = env.env_devices[d];
    const TransferShape shape(row, position);
    const bool nand = type == MTD_NANDFLASH;
    std::int64_t block = shape.block_start;
    const std::uint64_t write_length = shape.write_length(n);
    const std::int64_t range_length = shape.range_top - shape.block_start;
    const std::int64_t erase_length = nand ? static_cast<std::int64_t>(shape.block_size) : range_length;

    if (!nand && !TransferShape::within(shape.block_start + static_cast<std::int64_t>(write_length),
                                        shape.range_top)) {
        std::fputs("End of range reached, aborting\n", stderr);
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
            std::fprintf(stderr, "Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length), std::strerror(error));
            return -1;
        }
        if (read_env_range(env, d, fd, read_back.data(), length, static_cast<std::uint64_t>(block), type) !=
            static_cast<std::int64_t>(length))
            return -1;
        std::copy(source, source + n, read_back.begin() + static_cast<std::ptrdiff_t>(shape.in_block));
        data = read_back.data();
    }

    erase_info_user region{0, static_cast<std::uint32_t>(erase_length)};
    std::uint64_t done = 0;
    while (done < write_length) {
        const int bad = check_bad_block(env, fd, type, &block);
        if (bad < 0)
            return bad;
        if (!TransferShape::within(block + erase_length, shape.range_top)) {
            std::fputs("End of range reached, aborting\n", stderr);
            return -1;
        }
        if (bad > 0) {
            block += static_cast<std::int64_t>(shape.block_size);
            continue;
        }
        region.start = static_cast<std::uint32_t>(block);
        // Lock ioctls are advisory here: many drivers do not support them.
        env.flash.unlock(fd, &region);
        if (env.flash.erase(fd, &region) != 0) {
            report_device_error("MTD erase error on", row.path);
            return -1;
        }
        if (env.flash.seek(fd, static_cast<off_t>(block)) == -1) {
            report_device_error("Seek error on", row.path);
            return -1;
        }
        if (env.flash.write(fd, data + done, static_cast<std::size_t>(erase_length)) != erase_length) {
            report_device_error("Write error on", row.path);
            return -1;
        }
        env.flash.lock(fd, &region);
        done += static_cast<std::uint64_t>(erase_length);
        block += static_cast<std::int64_t>(shape.block_size);
    }
    return static_cast<std::int64_t>(done);
}

// Clears the old copy's flag byte in place; NOR programming can clear bits
// without an erase.
std::int64_t mark_env_obsolete(Environment& env, int d, int fd, std::uint64_t position)
{
    const off_t sought = env.flash.seek(fd, static_cast<off_t>(position));
    if (sought < 0) {
        std::fprintf(stderr, "Cannot seek to set the flag on %s \n", env.env_devices[d].path);
        return sought;
    }
    const ssize_t written = env.flash.write(fd, &flag_obsolete_value, 1);
    if (written < 0)
        std::perror("Could not set obsolete flag");
    return written;
}

int read_environment(Environment& env, int fd)
{
    mtd_info_user info{};
    if (env.flash.get_info(fd, &info) < 0) {
        std::perror("Cannot get MTD information");
        return -1;
    }
    if (info.type != MTD_NORFLASH && info.type != MTD_NANDFLASH) {
        std::fprintf(stderr, "Unsupported flash type %u\n", static_cast<unsigned>(info.type));
        return -1;
    }
    env_device& row = env.env_devices[env.store.current];
    row.flash_type = info.type;
    const std::int64_t read = read_env_range(env, env.store.current, fd, env.store.image_buf, row.image_size,
                                             row.offset, info.type);
    return read == std::int64_t{row.image_size} ? 0 : -1;
}

int write_environment(Environment& env, int current_fd, int target_fd, int target)
{
    env_store& store = env.store;
    const env_device& current = env.env_devices[store.current];
    const env_device& destination = env.env_devices[target];
    // The written copy carries the current copy's length but is checked over
    // its own device's length when loaded: with unequal sizes it could never
    // load, and the old environment would come back unnoticed.
    if (current.image_size != destination.image_size) {
        std::fprintf(stderr, "Environment copies differ in size (%s: %u bytes, %s: %u bytes), not written\n",
                     current.path, static_cast<unsigned>(current.image_size), destination.path,
                     static_cast<unsigned>(destination.image_size));
        return -1;
    }

    switch (store.scheme) {
    case FLAG_NONE:
        break;
    case FLAG_BOOLEAN:
        *store.flag_field = flag_active_value;
        break;
    case FLAG_INCREMENTAL:
        *store.flag_field = static_cast<std::uint8_t>(*store.flag_field + 1);
        break;
    default:
        std::fprintf(stderr, "Unimplemented flash scheme %u \n", static_cast<unsigned>(store.scheme));
        return -1;
    }

    const std::int64_t written = write_env_range(env, target, target_fd, store.image_buf, current.image_size,
                                                 destination.offset, destination.flash_type);
    if (written < 0)
        return static_cast<int>(written);
    if (store.scheme == FLAG_BOOLEAN)
        mark_env_obsolete(env, store.current, current_fd, std::uint64_t{current.offset} + flag_position);
    return 0;
}

} // namespace

int access_environment(Environment& env, int mode)
{
    const int current = env.store.current;
    const char* current_path = env.env_devices[current].path;
    const int fd = env.flash.open(current_path, mode);
    if (fd < 0) {
        report_device_error("Can't open", current_path);
        return -1;
    }

    int result = 0;
    if (mode == O_RDWR) {
        if (env.store.redundant != 0) {
            const int target = current == 0 ? 1 : 0;
            const char* target_path = env.env_devices[target].path;
            const int target_fd = env.flash.open(target_path, mode);
            if (target_fd < 0) {
                report_device_error("Can't open", target_path);
                result = -1;
            } else {
                result = write_environment(env, fd, target_fd, target);
                if (env.flash.close(target_fd) != 0) {
                    report_device_error("I/O error on", target_path);
                    result = -1;
                }
            }
        } else {
            result = write_environment(env, fd, fd, current);
        }
    } else {
        result = read_environment(env, fd);
    }

    if (env.flash.close(fd) != 0) {
        report_device_error("I/O error on", current_path);
        return -1;
    }
    return result;
}

} // namespace fwenv
