#include "firmware_env/copies.h"

#include "firmware_env/config.h"
#include "firmware_env/default_environment.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/flash_search.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

namespace fwenv {

namespace {

// A zero-filled buffer for each configured copy, sized by its own device,
// or nothing after the message naming the device whose buffer could not
// be had. All are had before the first read, which then never runs out of
// memory half way.
Loaded<std::vector<std::vector<std::uint8_t>>> image_buffers(const Environment& env, const DeviceTable& table)
{
    std::vector<std::vector<std::uint8_t>> buffers;
    for (const env_device& row : table.devices) {
        try {
            buffers.emplace_back(row.image_size);
        } catch (const std::bad_alloc&) {
            // Below 2^31, as the configuration makes every image size, it
            // is positive as a long on 32 bits too.
            env.diagnostics.print("Not enough memory for environment (%ld bytes)\n", static_cast<long>(row.image_size));
            return Failure{Stage::copies, ENOMEM, row.path};
        }
    }
    return buffers;
}

// The flag scheme a copy's device takes, from its kind and the MTD type its
// read found: NAND flash counts up, since clearing a flag in place would
// program a page twice; NOR flash clears the old copy's flag, and so do
// block devices and UBI volumes, which write it anew.
flag_scheme scheme_of_device(const env_device& row, std::uint8_t type)
{
    if (row.kind == DeviceKind::block || row.kind == DeviceKind::ubi_volume)
        return FLAG_BOOLEAN;
    return type == MTD_NANDFLASH ? FLAG_INCREMENTAL : type == MTD_NORFLASH ? FLAG_BOOLEAN : FLAG_NONE;
}

// The flag scheme of two copies, from their devices.
std::optional<flag_scheme> scheme_of_types(Diagnostics& diagnostics, const DeviceTable& table, std::uint8_t type0,
                                           std::uint8_t type1)
{
    const flag_scheme first = scheme_of_device(table.devices.at(0), type0);
    if (first != FLAG_NONE && first == scheme_of_device(table.devices.at(1), type1))
        return first;
    diagnostics.print("Incompatible flash types!\n");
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

// A copy's device, open for writing, and its row.
struct CopyOnDevice {
    OpenDevice& device;
    const env_device& row;
};

// The outcome of a change whose new copy is on flash but whose old copy's
// flag could not be cleared: what the next load takes, by the CRCs and the
// flags as the flash now holds them. 0 when that is the new copy, after a
// warning naming where the flag lies; -1 when the old copy stays in use.
// When the old flag cannot even be read back, the new copy gives way: its
// own flag is cleared, which leaves the old copy current while its flag is
// still active or erased.
int settle_uncleared_flag(const Environment& env, const EnvImage& image, bool old_valid, CopyOnDevice current,
                          CopyOnDevice target)
{
    const std::uint64_t old_flag = std::uint64_t{current.row.offset} + flag_position;
    const int new_copy = 1 - image.copy;
    bool new_in_use = !old_valid;
    if (!new_in_use) {
        const std::optional<std::uint8_t> held = read_env_byte(current.device, current.row, old_flag);
        if (!held) {
            mark_env_obsolete(target.device, target.row, std::uint64_t{target.row.offset} + flag_position,
                              flag_obsolete_value);
            return -1;
        }
        std::uint8_t flags[2];
        flags[image.copy] = *held;
        flags[new_copy] = image.flag();
        new_in_use = choose_by_flags(env.diagnostics, image.scheme, flags[0], flags[1]) == new_copy;
    }
    if (!new_in_use)
        return -1;
    env.diagnostics.print(
        "Warning: the old copy's flag on %s at 0x%llx could not be cleared; the new environment is in use\n",
        printable(current.row.path).c_str(), static_cast<unsigned long long>(old_flag));
    return 0;
}

// Writes image to target as the new copy; current holds the copy it was
// loaded from (the same device and row with one copy), valid as read when
// current_valid.
int write_new_copy(const Environment& env, EnvImage& image, bool current_valid, CopyOnDevice current,
                   CopyOnDevice target)
{
    // The written copy carries the current copy's length but is checked over
    // its own device's length when loaded: with unequal sizes it could never
    // load, and the old environment would come back unnoticed.
    if (current.row.image_size != target.row.image_size) {
        env.diagnostics.print("Environment copies differ in size (%s: %u bytes, %s: %u bytes), not written\n",
                              printable(current.row.path).c_str(), static_cast<unsigned>(current.row.image_size),
                              printable(target.row.path).c_str(), static_cast<unsigned>(target.row.image_size));
        return -1;
    }
    if (!flag_new_copy(env.diagnostics, image))
        return -1;
    if (env.before_flash_changes)
        env.before_flash_changes();
    // Both devices are made writable before either is written (a block
    // device's force_ro cleared from here to its close), so that a device
    // that stays read-only fails the change with nothing written.
    const bool old_flag_cleared = image.scheme == FLAG_BOOLEAN;
    if (target.device.make_writable(target.row) != 0 ||
        (old_flag_cleared && &current.device != &target.device && current.device.make_writable(current.row) != 0))
        return -1;
    if (write_env_range(target.device, target.row, image.bytes) != 0)
        return -1;
    // Only a new copy that is on flash whole may make the old one obsolete.
    // While the old flag stays set both copies look current and the load
    // takes copy 0, which may be either.
    if (old_flag_cleared &&
        mark_env_obsolete(current.device, current.row, std::uint64_t{current.row.offset} + flag_position,
                          flag_obsolete_value) != 0)
        return settle_uncleared_flag(env, image, current_valid, current, target);
    return 0;
}

// The device of the change's copy, open for writing, its MTD type as the
// read found it: a UBI volume's descriptor that read it, else opened anew.
std::optional<OpenDevice> open_for_writing(const Environment& env, EnvironmentChange& change, int copy)
{
    const auto index = static_cast<std::size_t>(copy);
    const env_device& row = change.table.devices.at(index);
    if (row.kind == DeviceKind::ubi_volume) {
        const auto kept = std::find_if(change.kept_open.begin(), change.kept_open.end(),
                                       [&](const OpenDevice& device) { return device.identity() == row.identity; });
        if (kept != change.kept_open.end()) {
            std::optional<OpenDevice> device(std::move(*kept));
            change.kept_open.erase(kept);
            return device;
        }
    }
    return OpenDevice::open(env.flash, env.diagnostics, row, O_RDWR, change.found.at(index));
}

// Opens the devices of the change's copies for writing, the current one
// first, and writes the new copy; every device opened is closed again.
int write_copies(const Environment& env, EnvironmentChange& change)
{
    EnvImage& image = change.image;
    const env_device& from = change.table.devices.at(static_cast<std::size_t>(image.copy));
    std::optional<OpenDevice> current = open_for_writing(env, change, image.copy);
    if (!current)
        return -1;
    int result = 0;
    if (image.copies == 2) {
        const int other = 1 - image.copy;
        const env_device& to = change.table.devices.at(static_cast<std::size_t>(other));
        std::optional<OpenDevice> target = open_for_writing(env, change, other);
        if (!target) {
            result = -1;
        } else {
            result = write_new_copy(env, image, change.copy_valid, {*current, from}, {*target, to});
            if (target->close() != 0)
                result = -1;
        }
    } else {
        result = write_new_copy(env, image, change.copy_valid, {*current, from}, {*current, from});
    }
    if (current->close() != 0)
        return -1;
    return result;
}

// The current copy's image out of read, holding the default environment
// when no copy is valid.
EnvImage current_image(const Environment& env, CopiesRead& read)
{
    EnvImage image = std::move(read.copies[static_cast<std::size_t>(read.current)].image);
    image.scheme = read.scheme;
    if (!read.any_valid()) {
        env.diagnostics.print("Warning: Bad CRC, using default environment\n");
        install_default_environment(image.vars());
    }
    return image;
}

// Whether image, bad for its configured layout, has the CRC of the other
// one: with the flag byte where one copy is configured, without it where
// two are.
bool holds_other_layout(const EnvImage& image)
{
    const std::uint32_t other_header = image_header_size(image.copies == 2 ? 1 : 2);
    return image.bytes.size() >= other_header && crc_is_valid(image.bytes, other_header);
}

// Reads the image of row's copy into image through a descriptor opened for
// this read alone, then closed, or, when kept is given (for a change), for
// a block device or a UBI volume moved to kept; what the read found of the
// device goes to found.
std::optional<Failure> read_copy(const Environment& env, const env_device& row, EnvImage& image, DeviceRead& found,
                                 std::list<OpenDevice>* kept)
{
    const bool keep = kept != nullptr && (row.kind == DeviceKind::block || row.kind == DeviceKind::ubi_volume);
    // A volume takes one writer, and the read's descriptor is the one that
    // writes it.
    const int mode = keep && row.kind == DeviceKind::ubi_volume ? O_RDWR : O_RDONLY;
    std::optional<OpenDevice> device = OpenDevice::open(env.flash, env.diagnostics, row, mode);
    if (!device || read_env_image(*device, row, image.bytes) != 0)
        return Failure{Stage::copies, errno, row.path};
    found = device->found();
    if (keep)
        kept->push_back(std::move(*device));
    else if (device->close() != 0)
        return Failure{Stage::copies, errno, row.path};
    return std::nullopt;
}

bool is_blank(const EnvImage& image)
{
    return std::all_of(image.bytes.begin(), image.bytes.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

// What the flash holds in the place of read's copies, none of which is
// valid: the search of flash_search.h, over each copy's device opened again
// for it (one descriptor for two copies on one device), or nothing where a
// device cannot be opened or asked its size.
std::vector<std::optional<HeldEnvironment>> search_for_copies(const Environment& env, const CopiesRead& read)
{
    const std::vector<env_device>& rows = read.table.devices;
    std::vector<OpenDevice> devices;
    std::vector<std::size_t> device_of;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (index == 1 && rows[1].identity == rows[0].identity) {
            device_of.push_back(device_of[0]);
            continue;
        }
        std::optional<OpenDevice> device = OpenDevice::open(env.flash, env.diagnostics, rows[index], O_RDONLY);
        // MTD flash answers its type and size; a block device or a UBI
        // volume has its size from the device check.
        const bool flash = rows[index].kind == DeviceKind::mtd || rows[index].kind == DeviceKind::image_file;
        if (!device || (flash && device->ask_type() != 0))
            return {};
        device_of.push_back(devices.size());
        devices.push_back(std::move(*device));
    }
    std::vector<SearchedCopy> searched;
    for (std::size_t index = 0; index < rows.size(); ++index)
        searched.push_back({rows[index], devices[device_of[index]], read.copies[index].image.bytes});
    return search_flash(searched);
}

// What read holds that the configuration does not say, in the order the
// loader names them: a copy of the other layout; where no copy is valid in
// either, what the search finds; of two valid copies, flags of the other
// scheme.
std::vector<Mismatch> mismatches_of(const Environment& env, const CopiesRead& read)
{
    std::vector<Mismatch> mismatches;
    for (std::size_t index = 0; index < read.copies.size(); ++index) {
        const CopiesRead::Copy& copy = read.copies[index];
        if (!copy.crc_valid && holds_other_layout(copy.image)) {
            const bool other_blank = read.copies.size() == 2 && is_blank(read.copies[1 - index].image);
            mismatches.push_back(layout_mismatch(read.table, static_cast<int>(index), other_blank));
        }
    }
    if (!mismatches.empty())
        return mismatches;
    if (!read.any_valid()) {
        const std::vector<std::optional<HeldEnvironment>> held = search_for_copies(env, read);
        for (std::size_t index = 0; index < held.size(); ++index)
            if (held[index])
                mismatches.push_back(held_mismatch(read.table, static_cast<int>(index), *held[index]));
    } else if (read.copies.size() == 2 && read.copies[0].crc_valid && read.copies[1].crc_valid) {
        if (auto scheme =
                scheme_mismatch(read.table, read.scheme, read.copies[0].image.flag(), read.copies[1].image.flag()))
            mismatches.push_back(std::move(*scheme));
    }
    return mismatches;
}

// Each mismatch's line; the one of flags, which comes without the warning
// of the default environment, as a warning of its own.
void report_mismatches(const Environment& env, const std::vector<Mismatch>& mismatches, bool loading)
{
    for (const Mismatch& mismatch : mismatches)
        env.diagnostics.print("%s%s\n", loading && mismatch.kind == MismatchKind::scheme ? "Warning: " : "",
                              mismatch.text.c_str());
}

} // namespace

bool CopiesRead::any_valid() const
{
    return std::any_of(copies.begin(), copies.end(), [](const Copy& copy) { return copy.crc_valid; });
}

Loaded<CopiesRead> read_copies(const Environment& env, DeviceTable table, LockMode mode)
{
    std::optional<DeviceLock> lock = lock_devices(env.flash, env.diagnostics, table, mode, env.lock_timeout);
    if (!lock)
        return Failure{Stage::lock, errno, {}};
    auto buffers = image_buffers(env, table);
    if (!buffers)
        return buffers.failure();

    CopiesRead read{std::move(table), std::move(*lock)};
    const int copies = read.table.copies();
    for (int copy = 0; copy < copies; ++copy) {
        const auto index = static_cast<std::size_t>(copy);
        EnvImage image{std::move((*buffers)[index]), copy, copies};
        DeviceRead found;
        if (std::optional<Failure> failure = read_copy(env, read.table.devices[index], image, found,
                                                       mode == LockMode::exclusive ? &read.kept_open : nullptr))
            return std::move(*failure);
        // A volume read as unreadable was filled as erased flash reads.
        const bool valid = !found.unreadable && image.crc_valid();
        read.copies.push_back({std::move(image), valid, found});
    }
    if (copies == 2) {
        const std::optional<flag_scheme> scheme =
            scheme_of_types(env.diagnostics, read.table, read.copies[0].found.type, read.copies[1].found.type);
        if (!scheme)
            return Failure{Stage::copies, EINVAL, {}};
        read.scheme = *scheme;
        CopiesRead::Copy& first = read.copies[0];
        CopiesRead::Copy& second = read.copies[1];
        if (first.crc_valid && second.crc_valid)
            read.current = choose_by_flags(env.diagnostics, *scheme, first.image.flag(), second.image.flag());
        else if (second.crc_valid)
            read.current = 1;
        if (read.current < 0)
            return Failure{Stage::copies, EINVAL, {}};
    }
    read.mismatches = mismatches_of(env, read);
    return read;
}

Loaded<EnvImage> load_environment(const Environment& env, bool* mismatched)
{
    Loaded<DeviceTable> table = read_device_table(env);
    if (!table)
        return table.failure();
    Loaded<CopiesRead> read = read_copies(env, std::move(*table), LockMode::shared);
    if (!read)
        return read.failure();
    if (read->lock.release() != 0)
        return Failure{Stage::copies, errno, {}};
    EnvImage image = current_image(env, *read);
    report_mismatches(env, read->mismatches, true);
    if (mismatched != nullptr)
        *mismatched = !read->mismatches.empty();
    return image;
}

Loaded<EnvironmentChange> load_for_change(const Environment& env)
{
    Loaded<DeviceTable> table = read_device_table(env);
    if (!table)
        return table.failure();
    Loaded<CopiesRead> read = read_copies(env, std::move(*table), LockMode::exclusive);
    if (!read)
        return read.failure();
    if (!read->mismatches.empty()) {
        report_mismatches(env, read->mismatches, false);
        errno = EINVAL;
        const auto copy = static_cast<std::size_t>(read->mismatches.front().copy);
        return Failure{Stage::copies, EINVAL, read->table.devices.at(copy).path};
    }
    const bool copy_valid = read->any_valid();
    std::vector<DeviceRead> found;
    for (const CopiesRead::Copy& copy : read->copies)
        found.push_back(copy.found);
    EnvImage image = current_image(env, *read);
    return EnvironmentChange{std::move(read->table),     std::move(image), std::move(read->lock),
                             std::move(read->kept_open), copy_valid,       std::move(found)};
}

int write_environment(const Environment& env, EnvironmentChange& change)
{
    int result = write_copies(env, change);
    for (OpenDevice& device : change.kept_open)
        if (device.close() != 0)
            result = -1;
    change.kept_open.clear();
    if (change.lock.release() != 0)
        return -1;
    return result;
}

} // namespace fwenv
