/*
 * Prints a report on the configured environment copies without changing them. Data passes through
 * stages that each end the call on failure: the device table is read, handed over to the read of
 * the copies under a shared lock, and the lock is released before the first line is printed. So a
 * failure leaves standard output empty and travels back in the result. The helpers above the entry
 * point only turn a table row or the flag scheme into text.
 */
#include "firmware_env/copy_status.h"

#include "firmware_env/config.h"
#include "firmware_env/copies.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace fwenv {

namespace {

const char* scheme_rule(flag_scheme scheme)
{
    switch (scheme) {
    case FLAG_BOOLEAN:
        return "boolean (NOR; the current copy has 1, the obsolete one 0)";
    case FLAG_INCREMENTAL:
        return "incremental (NAND; the newer copy has the larger value, 0 after 255)";
    default:
        return "none";
    }
}

// What kind of device holds a copy, as the report names it.
std::string kind_of_copy(const Environment& env, const env_device& row, std::uint8_t type)
{
    // Used for image files and the default kind only; block and UBI rows ignore it. Every type
    // other than MTD_NANDFLASH is called NOR.
    const char* const flash = type == MTD_NANDFLASH ? "NAND flash" : "NOR flash";
    switch (row.kind) {
    case DeviceKind::image_file:
        return std::string(flash) + " image file";
    case DeviceKind::block:
        return env.flash.holds_image_files() ? "block device image file" : "block device";
    case DeviceKind::ubi_volume:
        return changes_one_leb(row) ? "UBI volume (atomic LEB change)" : "UBI volume (whole-volume update)";
    default:
        return flash;
    }
}

// Where a copy lies: its offset, and how the configuration gives one that
// counts back from the device's end.
std::string place_of_copy(const env_device& row)
{
    std::string place = formatted("offset 0x%llx", static_cast<unsigned long long>(row.offset));
    // With offset 0x1800 and a stored distance of 0x800 the text is "offset 0x1800 (-0x800)"; the
    // minus sign comes from the format, not from the value.
    if (row.offset_from_end)
        place += formatted(" (-0x%x)", static_cast<unsigned>(*row.offset_from_end));
    return place;
}

} // namespace

OperationResult print_copy_status(const Environment& env)
{
    Loaded<DeviceTable> table = read_device_table(env);
    if (!table)
        return {-1, table.failure()};
    // The table is moved from here, so later code must reach the rows through read->table.
    Loaded<CopiesRead> read = read_copies(env, std::move(*table), LockMode::shared);
    if (!read)
        return {-1, read.failure()};
    // Released before printing, so that slow output does not hold the lock. errno is taken at
    // once, before another call can overwrite it.
    if (read->lock.release() != 0)
        return {-1, Failure{Stage::copies, errno, {}}};
    // Copies and device rows are paired by index, so both lists must keep the same order.
    for (std::size_t index = 0; index < read->copies.size(); ++index) {
        const CopiesRead::Copy& copy = read->copies[index];
        const env_device& row = read->table.devices[index];
        std::printf("copy %zu: %s %s %s: CRC %s", index, kind_of_copy(env, row, copy.found.type).c_str(),
                    printable(row.path).c_str(), place_of_copy(row).c_str(), copy.crc_valid ? "good" : "bad");
        if (copy.image.has_flag())
            std::printf(", flag %u", static_cast<unsigned>(copy.image.flag()));
        // The kernel reads nothing of such a volume until an update completes.
        if (copy.found.unreadable)
            std::printf(", the volume's last update was interrupted");
        std::printf("\n");
    }
    // What the lines after a load's warning name: the configuration, not
    // the flash, is what to mend.
    for (const Mismatch& mismatch : read->mismatches)
        std::printf("%s: %s\n", mismatch_label(mismatch.kind), mismatch.text.c_str());
    if (read->copies.size() == 2)
        std::printf("flag scheme: %s\n", scheme_rule(read->scheme));
    if (read->any_valid())
        std::printf("current: copy %d\n", read->current);
    else
        std::printf("current: none (no copy has a good CRC); the default environment is used\n");
    // Printed even when no copy is valid. A number outside the table, a negative one included,
    // makes at() throw instead of reading past the rows.
    const int next = read->next_written();
    const env_device& next_row = read->table.devices.at(static_cast<std::size_t>(next));
    std::printf("next change written to: copy %d (%s %s)\n", next, printable(next_row.path).c_str(),
                place_of_copy(next_row).c_str());
    // This -1 carries no failure, unlike the earlier returns: a good current copy with one
    // mismatch ends here with -1 after a full report.
    return {read->any_valid() && read->mismatches.empty() ? 0 : -1};
}

} // namespace fwenv
