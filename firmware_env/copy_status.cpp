#include "firmware_env/copy_status.h"

#include "firmware_env/config.h"
#include "firmware_env/copies.h"

#include <cerrno>
#include <cstdio>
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

} // namespace

OperationResult print_copy_status(const Environment& env)
{
    Loaded<DeviceTable> table = read_device_table(env);
    if (!table)
        return {-1, table.failure()};
    Loaded<CopiesRead> read = read_copies(env, std::move(*table), LockMode::shared);
    if (!read)
        return {-1, read.failure()};
    if (read->lock.release() != 0)
        return {-1, Failure{Stage::copies, errno, {}}};
    for (std::size_t index = 0; index < read->copies.size(); ++index) {
        const CopiesRead::Copy& copy = read->copies[index];
        const env_device& row = read->table.devices[index];
        std::printf("copy %zu: %s offset 0x%x: CRC %s", index, printable(row.path).c_str(),
                    static_cast<unsigned>(row.offset), copy.crc_valid ? "good" : "bad");
        if (copy.image.has_flag())
            std::printf(", flag %u", static_cast<unsigned>(copy.image.flag()));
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
    const int next = read->next_written();
    const env_device& next_row = read->table.devices.at(static_cast<std::size_t>(next));
    std::printf("next change written to: copy %d (%s offset 0x%x)\n", next, printable(next_row.path).c_str(),
                static_cast<unsigned>(next_row.offset));
    return {read->any_valid() && read->mismatches.empty() ? 0 : -1};
}

} // namespace fwenv
