/*
 * Turns a difference between what the flash holds and what the configuration names into a one-line
 * message that ends in the change to make, or for flags in the device type they point to. The
 * small helpers give shared wording and the erase-block arithmetic; three builders combine them
 * with rows of the device table into a Mismatch, and a label function maps its kind to a word.
 * Nothing here reads flash, prints or keeps state, so callers pass in what they found. Rows are
 * fetched with at(), which throws std::out_of_range for an index outside the table.
 */
#include "firmware_env/mismatch.h"

#include "firmware_env/flash/diagnostics.h"

#include <vector>

namespace fwenv {

namespace {

// Any count other than 2 is worded as one copy.
const char* layout_name(int copies)
{
    return copies == 2 ? "the two-copy layout (flag byte at offset 4)" : "the one-copy layout (no flag byte)";
}

// What makes a configuration of `configured` copies read the other layout.
const char* layout_fix(int configured)
{
    return configured == 2 ? "remove the other copy's device line" : "add the second copy's device line";
}

std::string hex(std::uint64_t value)
{
    // The cast matches %llx, since std::uint64_t is unsigned long on some platforms.
    return formatted("0x%llx", static_cast<unsigned long long>(value));
}

// The erase blocks of sector_size bytes that an image of size bytes at
// offset reaches into, counted from the block of the offset.
std::uint64_t blocks_needed(std::uint64_t offset, std::uint64_t size, std::uint64_t sector_size)
{
    // An image that starts inside a block also uses up the bytes before it: with 0x10000-byte
    // blocks, offset 0x1F000 and size 0x2000 give in_block 0xF000, and 0xF000 + 0x2000 rounds up
    // to 2 blocks although the image is smaller than one. sector_size must not be zero.
    const std::uint64_t in_block = offset % sector_size;
    return (in_block + size + sector_size - 1) / sector_size;
}

} // namespace

const char* mismatch_label(MismatchKind kind)
{
    switch (kind) {
    case MismatchKind::layout:
        return "layout";
    case MismatchKind::size:
        return "size";
    case MismatchKind::offset:
        return "offset";
    case MismatchKind::scheme:
        return "scheme";
    }
    // Reached only by a value outside the enumerators; having no default case lets the compiler
    // warn when a new kind lacks a label.
    return "";
}

Mismatch layout_mismatch(const DeviceTable& table, int copy, bool other_blank)
{
    const env_device& row = table.devices.at(static_cast<std::size_t>(copy));
    const int configured = table.copies();
    // The layout found is by definition the one not configured, so it follows from the configured
    // count.
    const int held_copies = configured == 2 ? 1 : 2;
    const std::string where = formatted("%s at %s holds an environment of %s", printable(row.path).c_str(),
                                        hex(row.offset).c_str(), layout_name(held_copies));
    if (configured == 2 && other_blank) {
        // The board has one copy, and the configuration is meant for two:
        // the one copy must move into the two-copy layout, and cannot while
        // it lies there in the one-copy layout.
        const env_device& blank = table.devices.at(static_cast<std::size_t>(1 - copy));
        // Here copy is 0 or 1, so 1 - copy above picks the other row. The erase range is the whole
        // reserved range of the row that holds the environment, not just its image.
        return {MismatchKind::layout, copy,
                formatted("%s, and %s at %s is blank: to move the board to two copies, save the variables with "
                          "line %u alone (fw_printenv > saved.env), erase %s from 0x%llx for 0x%llx bytes, then "
                          "restore them with both lines (fw_setenv --replace=saved.env); to keep one copy, remove "
                          "line %u",
                          where.c_str(), printable(blank.path).c_str(), hex(blank.offset).c_str(), row.line,
                          printable(row.path).c_str(), static_cast<unsigned long long>(reserved_start(row)),
                          static_cast<unsigned long long>(reserved_end(row) - reserved_start(row)), blank.line)};
    }
    return {MismatchKind::layout, copy,
            formatted("%s, but the configuration names %s: %s", where.c_str(),
                      configured == 2 ? "two copies" : "one copy", layout_fix(configured))};
}

Mismatch held_mismatch(const DeviceTable& table, int copy, const HeldEnvironment& held)
{
    const env_device& row = table.devices.at(static_cast<std::size_t>(copy));
    const env_device& holder = table.devices.at(held.device);
    const int configured = table.copies();
    // The three differences are independent: the text names only the foremost one as what the
    // configuration says, while the mend lists each of them.
    const bool other_device = held.device != static_cast<std::size_t>(copy);
    const bool other_offset = held.offset != row.offset;
    const bool other_size = held.size != row.image_size;

    std::string says;
    if (other_device)
        says = formatted("it is on %s at %s", printable(row.path).c_str(), hex(row.offset).c_str());
    else if (other_offset)
        says = "it is at " + hex(row.offset);
    else
        says = hex(row.image_size);

    std::vector<std::string> fields;
    if (other_device)
        fields.push_back("device to " + printable(holder.path));
    if (other_offset)
        fields.push_back("offset to " + hex(held.offset));
    if (other_size)
        fields.push_back("image size to " + hex(held.size));
    // The reserved range starts at the erase block of the offset and must
    // hold the image.
    const std::uint64_t blocks = blocks_needed(held.offset, held.size, row.sector_size);
    // The count is only ever raised: a line that reserves more blocks than the image needs is left
    // as it is.
    if (blocks > row.sector_count)
        fields.push_back("erase-block count to " + hex(blocks));
    std::string mend = formatted("set line %u's ", row.line);
    for (std::size_t index = 0; index < fields.size(); ++index)
        mend += (index == 0 ? "" : " and its ") + fields[index];
    if (held.copies != configured)
        mend += std::string(" and ") + layout_fix(configured);

    const std::string layout = held.copies == configured ? "" : std::string(" in ") + layout_name(held.copies);
    // An environment both moved and resized counts as offset; size is left for one at the
    // configured place.
    return {other_offset || other_device ? MismatchKind::offset : MismatchKind::size, copy,
            formatted("%s at %s holds an environment of %s bytes%s, the configuration says %s: %s",
                      printable(holder.path).c_str(), hex(held.offset).c_str(), hex(held.size).c_str(), layout.c_str(),
                      says.c_str(), mend.c_str())};
}

std::optional<Mismatch> scheme_mismatch(const DeviceTable& table, flag_scheme scheme, std::uint8_t flag0,
                                        std::uint8_t flag1)
{
    // An erased 0xFF passes as a boolean flag, so flags 1 and 255 raise nothing under the boolean
    // scheme, while 2 and 1 do.
    const auto boolean_flag = [](std::uint8_t flag) {
        return flag == flag_active_value || flag == flag_obsolete_value || flag == 0xFF;
    };
    const env_device& first = table.devices.at(0);
    const env_device& second = table.devices.at(1);
    // Block devices and UBI volumes take the NOR flags, whatever the
    // flash below them.
    const bool flash = (first.kind == DeviceKind::mtd || first.kind == DeviceKind::image_file) &&
                       (second.kind == DeviceKind::mtd || second.kind == DeviceKind::image_file);
    // Stays null while the flags fit, and also for a scheme that is neither boolean nor
    // incremental. The flash test above affects only the wording of the boolean case.
    const char* held = nullptr;
    // In the incremental branch below, counters wrap modulo 256, so 255 can only stand beside 254
    // or 0 when one copy is a step ahead; 1 beside 255 therefore rules counters out.
    if (scheme == FLAG_BOOLEAN && (!boolean_flag(flag0) || !boolean_flag(flag1)))
        held = flash ? "are NAND counters: the devices are NAND, not NOR"
                     : "are counters, where the store writes the flags 1 and 0 on block devices and UBI volumes";
    else if (scheme == FLAG_INCREMENTAL && flag0 != flag1 && (flag0 == 0xFF || flag1 == 0xFF) &&
             (flag0 == flag_active_value || flag1 == flag_active_value))
        held = "are NOR flags, not NAND counters: the devices are NOR, not NAND";
    if (held == nullptr)
        return std::nullopt;
    // The copy is 0 because the text names the first row first, though both rows are concerned.
    // The temporary strings behind each c_str() live until the full expression ends, so the
    // pointers hold during the call.
    return Mismatch{MismatchKind::scheme, 0,
                    formatted("%s at %s and %s at %s: the flags %u and %u %s", printable(first.path).c_str(),
                              hex(first.offset).c_str(), printable(second.path).c_str(), hex(second.offset).c_str(),
                              static_cast<unsigned>(flag0), static_cast<unsigned>(flag1), held)};
}

} // namespace fwenv
