// What a field engineer asks when a change did not survive: the state of
// every configured copy as the loader sees it.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"

namespace fwenv {

// Reads every copy as loading does and prints, on standard output, one line
// per copy (the kind of device, "NOR flash", "NAND flash", "block device",
// "UBI volume (atomic LEB change)" or "... (whole-volume update)", "... image
// file" for image files; the device; its offset, with the configured one
// where it counts back from the device's end; whether its CRC is good; its
// flag byte, and for a UBI volume whose last update was interrupted that
// it was), a line for each mismatch between the configuration and what the
// flash holds ("layout: ...", "size: ...", "offset: ...", "scheme: ...",
// see mismatch.h), the flag scheme of two copies, which copy is current and
// which one the next change is written to. The result is 0 when a copy is
// valid and nothing mismatches, -1 when the default environment would be
// used, a change would be refused, or after the message of a failed read
// (with the failure). Never writes to flash.
OperationResult print_copy_status(const Environment& env);

} // namespace fwenv
