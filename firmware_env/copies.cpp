#include "firmware_env/copies.h"

#include "firmware_env/config.h"
#include "firmware_env/default_environment.h"
#include "firmware_env/flash/flash_access.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace fwenv {

namespace {

// A zero-filled buffer for each configured copy, sized by its own device,
// or nothing after the message naming the device whose buffer could not
// be had. All are had before the first read, which then never runs out of
// memory half way.
std::optional<std::vector<std::vector<std::uint8_t>>> image_buffers(Environment& env)
{
    std::vector<std::vector<std::uint8_t>> buffers;
    for (int copy = 0; copy < env.copies; ++copy) {
        const std::uint32_t size = env.env_devices[copy].image_size;
        try {
            buffers.emplace_back(size);
        } catch (const std::bad_alloc&) {
            // Below 2^31, as the configuration makes every image size, it
            // is positive as a long on 32 bits too.
            env.diagnostics.print("Not enough memory for environment (%ld bytes)\n", static_cast<long>(size));
            return std::nullopt;
        }
    }
    return buffers;
}

// The image of copy read into bytes through the descriptor its lock holds,
// or nothing after the message of a failure.
std::optional<EnvImage> read_copy(Environment& env, const DeviceLock& lock, int copy, std::vector<std::uint8_t> bytes)
{
    EnvImage image{std::move(bytes), copy, env.copies};
    const int fd = lock.descriptor(static_cast<std::size_t>(copy));
    if (read_env_image_through(env.flash, env.diagnostics, env.env_devices[copy], fd, image.bytes) != 0)
        return std::nullopt;
    return image;
}

void fall_back_to_default(Environment& env, std::span<std::uint8_t> vars)
{
    env.diagnostics.print("Warning: Bad CRC, using default environment\n");
    install_default_environment(vars);
}

// The flag scheme of two copies, from the MTD types their reads found.
std::optional<flag_scheme> scheme_of_types(Environment& env)
{
    const std::uint8_t type0 = env.env_devices[0].flash_type;
    const std::uint8_t type1 = env.env_devices[1].flash_type;
    if (type0 == MTD_NORFLASH && type1 == MTD_NORFLASH)
        return FLAG_BOOLEAN;
    if (type0 == MTD_NANDFLASH && type1 == MTD_NANDFLASH)
        return FLAG_INCREMENTAL;
    env.diagnostics.print("Incompatible flash types!\n");
    return std::nullopt;
}

// The current copy of two valid ones by their flag bytes, or -1 for a
// scheme that has no rule.
int choose_by_flags(Diagnostics& diagnostics, flag_scheme scheme, std::uint8_t flag0, std::uint8_t flag1)
{
    switch (scheme) {
    case FLAG_BOOLEAN:
        if (flag0 == flag_active_value && flag1 == flag_obsolete_value)
            return 0;
        if (flag0 == flag_obsolete_value && flag1 == flag_active_value)
            return 1;
        if (flag0 == flag1 || flag0 == 0xFF)
            return 0;
        return flag1 == 0xFF ? 1 : 0;
    case FLAG_INCREMENTAL:
        // The new copy gets the old flag plus 1 modulo 256, so 0 follows 255.
        if (flag0 == 255 && flag1 == 0)
            return 1;
        if (flag0 == 0 && flag1 == 255)
            return 0;
        return flag1 > flag0 ? 1 : 0;
    default:
        diagnostics.print("Unknown flag scheme %u \n", static_cast<unsigned>(scheme));
        return -1;
    }
}

// Gives the new copy its flag byte by the image's scheme; false after the
// message of a scheme without a rule.
bool flag_new_copy(Diagnostics& diagnostics, EnvImage& image)
{
    switch (image.scheme) {
    case FLAG_NONE:
        return true;
    case FLAG_BOOLEAN:
        image.flag() = flag_active_value;
        return true;
    case FLAG_INCREMENTAL:
        image.flag() = static_cast<std::uint8_t>(image.flag() + 1);
        return true;
    default:
        diagnostics.print("Unimplemented flash scheme %u \n", static_cast<unsigned>(image.scheme));
        return false;
    }
}

// Programs the obsolete flag into the old copy's flag byte; false after a
// message.
bool program_obsolete_flag(OpenDevice& old_copy, std::uint64_t position)
{
    if (old_copy.port().seek(old_copy.fd(), static_cast<off_t>(position)) < 0) {
        old_copy.diagnostics().print("Cannot seek to set the flag on %s \n", old_copy.row().path);
        return false;
    }
    if (old_copy.port().write(old_copy.fd(), &flag_obsolete_value, 1) < 0) {
        old_copy.diagnostics().print_errno("Could not set obsolete flag");
        return false;
    }
    return true;
}

// Clears the old copy's flag byte in place (NOR programming clears bits
// without an erase), between the unlock and the lock of the old copy's
// range, which its own write left locked where the chip allows, and reads
// it back. False after a message when the flash does not hold the cleared
// flag: both copies would then look current, and the load would take
// copy 0, which may be the old one.
bool mark_env_obsolete(OpenDevice& old_copy)
{
    const std::uint64_t position = std::uint64_t{old_copy.row().offset} + flag_position;
    const erase_info_user region = reserved_region(old_copy.row());
    unlock_region(old_copy, region);
    const bool programmed = program_obsolete_flag(old_copy, position);
    lock_region(old_copy, region);
    return programmed && verify_written(old_copy, {&flag_obsolete_value, 1}, position);
}

// Writes image to target as the new copy; current holds the copy it was
// loaded from (the same device with one copy).
int write_new_copy(Environment& env, EnvImage& image, OpenDevice& current, OpenDevice& target)
{
    const env_device& from = current.row();
    const env_device& to = target.row();
    // The written copy carries the current copy's length but is checked over
    // its own device's length when loaded: with unequal sizes it could never
    // load, and the old environment would come back unnoticed.
    if (from.image_size != to.image_size) {
        env.diagnostics.print("Environment copies differ in size (%s: %u bytes, %s: %u bytes), not written\n",
                              from.path, static_cast<unsigned>(from.image_size), to.path,
                              static_cast<unsigned>(to.image_size));
        return -1;
    }
    if (!flag_new_copy(env.diagnostics, image))
        return -1;
    const std::int64_t written =
        write_env_range(target, image.bytes.data(), image.bytes.size(), to.offset, to.flash_type);
    if (written < 0)
        return static_cast<int>(written);
    // Only a new copy that is on flash whole may make the old one obsolete.
    if (image.scheme == FLAG_BOOLEAN && !mark_env_obsolete(current))
        return -1;
    return 0;
}

// The devices of the configured copies locked in mode, or nothing after
// the lock's message with errno set.
std::optional<DeviceLock> lock_copies(Environment& env, LockMode mode)
{
    std::vector<std::string> paths;
    for (int copy = 0; copy < env.copies; ++copy)
        paths.emplace_back(env.env_devices[copy].path);
    auto locked = lock_devices(env.flash, paths, mode, env.lock_timeout);
    if (const auto* failure = std::get_if<LockFailure>(&locked)) {
        env.diagnostics.print("%s", failure->message.c_str());
        errno = failure->error;
        return std::nullopt;
    }
    return std::move(std::get<DeviceLock>(locked));
}

// The current copy's image out of read, holding the default environment
// when no copy is valid.
EnvImage current_image(Environment& env, CopiesRead& read)
{
    EnvImage image = std::move(read.copies[static_cast<std::size_t>(read.current)].image);
    image.scheme = read.scheme;
    if (!read.any_valid())
        fall_back_to_default(env, image.vars());
    return image;
}

} // namespace

bool CopiesRead::any_valid() const
{
    return std::any_of(copies.begin(), copies.end(), [](const Copy& copy) { return copy.crc_valid; });
}

std::optional<CopiesRead> read_copies(Environment& env, LockMode mode)
{
    if (check_env_devices(env) != 0)
        return std::nullopt;
    auto lock = lock_copies(env, mode);
    if (!lock)
        return std::nullopt;

    auto buffers = image_buffers(env);
    if (!buffers)
        return std::nullopt;
    CopiesRead read{std::move(*lock)};
    for (int copy = 0; copy < env.copies; ++copy) {
        auto image = read_copy(env, read.lock, copy, std::move((*buffers)[static_cast<std::size_t>(copy)]));
        if (!image)
            return std::nullopt;
        const bool valid = image->crc_valid();
        read.copies.push_back({std::move(*image), valid});
    }
    if (env.copies == 1)
        return read;

    const std::optional<flag_scheme> scheme = scheme_of_types(env);
    if (!scheme)
        return std::nullopt;
    read.scheme = *scheme;
    CopiesRead::Copy& first = read.copies[0];
    CopiesRead::Copy& second = read.copies[1];
    if (first.crc_valid && second.crc_valid)
        read.current = choose_by_flags(env.diagnostics, *scheme, first.image.flag(), second.image.flag());
    else if (second.crc_valid)
        read.current = 1;
    if (read.current < 0)
        return std::nullopt;
    return read;
}

std::optional<EnvImage> load_environment(Environment& env)
{
    auto read = read_copies(env, LockMode::shared);
    if (!read)
        return std::nullopt;
    return current_image(env, *read);
}

std::optional<EnvironmentChange> load_for_change(Environment& env)
{
    auto read = read_copies(env, LockMode::exclusive);
    if (!read)
        return std::nullopt;
    EnvImage image = current_image(env, *read);
    return EnvironmentChange{std::move(image), std::move(read->lock)};
}

int write_environment(Environment& env, EnvImage& image)
{
    auto current = OpenDevice::open(env.flash, env.diagnostics, env.env_devices[image.copy], O_RDWR);
    if (!current)
        return -1;
    int result = 0;
    if (image.copies == 2) {
        auto target = OpenDevice::open(env.flash, env.diagnostics, env.env_devices[1 - image.copy], O_RDWR);
        if (!target) {
            result = -1;
        } else {
            result = write_new_copy(env, image, *current, *target);
            if (!target->close())
                result = -1;
        }
    } else {
        result = write_new_copy(env, image, *current, *current);
    }
    if (!current->close())
        return -1;
    return result;
}

} // namespace fwenv
