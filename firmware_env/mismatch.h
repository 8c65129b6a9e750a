// What the flash holds where the configuration says otherwise, in words:
// the other layout (one copy for two, or two for one), another image size,
// another offset or device, flags of the other flag scheme. Each is one
// line that names the device, where the environment lies and the line of
// the configuration to mend. A change is refused over any of them: it
// would write the default environment, or flags the boot loader reads
// otherwise, over the board's variables.
#pragma once

#include "firmware_env/flash/device_table.h"
#include "firmware_env/flash_search.h"
#include "firmware_env/image_layout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fwenv {

enum class MismatchKind { layout, size, offset, scheme };

struct Mismatch {
    MismatchKind kind;
    int copy;         // the copy whose line it names first
    std::string text; // one line without its newline
};

// The word fw_printenv --status puts in front of the line: "layout",
// "size", "offset" or "scheme".
const char* mismatch_label(MismatchKind kind);

// Copy (of table's rows, whose lines the texts name) holds the CRC of the
// other layout: "<path> at 0x0 holds an
// environment of the two-copy layout (flag byte at offset 4), but the
// configuration names one copy: add the second copy's device line", or
// "... of the one-copy layout (no flag byte), but the configuration names
// two copies: remove the other copy's device line". With two copies and the
// other copy blank (every byte erased), the line says instead how to move
// the board from one copy to two: save, erase, restore.
Mismatch layout_mismatch(const DeviceTable& table, int copy, bool other_blank);

// Copy, valid nowhere, is held elsewhere: "<path> at 0x0 holds an
// environment of 0x4000 bytes, the configuration says 0x2000: set line 1's
// image size to 0x4000", or "... of 0x2000 bytes, the configuration says it
// is at 0x11000: set line 1's offset to 0x10000" (with the other device:
// "... it is on <path> at 0x0: set line 2's device to <path>"), and the
// erase-block count or the layout where they must change too.
Mismatch held_mismatch(const DeviceTable& table, int copy, const HeldEnvironment& held);

// Two valid copies whose flags the configured scheme never writes: the
// boolean one writes only 1 and 0 (and a copy may carry an erased 0xFF),
// so any other flag is a NAND counter; the incremental one gives the newer
// copy one more than the older, and of the boolean flags only 1 beside 255
// can never be two counters (0 and 1 are counters too, and a factory image
// may carry one flag in both copies). "<path> at 0x0 and <path> at 0x0: the
// flags 2 and 1 are NAND counters: the devices are NAND, not NOR", or "...:
// the flags 1 and 255 are NOR flags, not NAND counters: the devices are
// NOR, not NAND". Nothing when the flags fit the scheme.
std::optional<Mismatch> scheme_mismatch(const DeviceTable& table, flag_scheme scheme, std::uint8_t flag0,
                                        std::uint8_t flag1);

} // namespace fwenv
