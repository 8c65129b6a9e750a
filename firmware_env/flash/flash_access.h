// Moving environment images between memory and the flash devices of the
// device table, through the environment's flash port.
#pragma once

#include "firmware_env/store_state.h"

namespace fwenv {

// The one entry of the flash access.
//
// mode O_RDONLY (any mode but O_RDWR): reads the image of device
// env.store.current into env.store.image_buf (that row's image_size bytes
// from its offset) and records the device's MTD type in the row's
// flash_type.
//
// mode O_RDWR: writes image_buf back, CRC field already set by the caller.
// With one copy the image is erased and rewritten in place. With two copies
// it goes to the other device with its flag byte updated by
// env.store.scheme; under the boolean scheme the old copy's flag byte is
// then cleared, under the incremental scheme the old copy is not touched.
// Two copies whose image_size differs are refused before anything is
// changed or written ("Environment copies differ in size ..."), since the
// copy written would never pass its own CRC check.
//
// NOR: one read of the image; one erase and one write of the whole reserved
// range, which is read back first whenever the image does not cover it, so
// nothing in the range outside the image is lost. NAND: one erase block at
// a time, bad blocks passed over on reading and writing alike. Positions
// stay below 2^31 and no size arithmetic wraps: a transfer that would reach
// further fails the range test with its message.
//
// Returns 0 on success, -1 (or another negative value) after a message on
// standard error. Every descriptor opened is closed again; a failing close
// makes the result -1. The rows' sector_size must be a non-zero power of
// two (the configuration reader refuses anything else).
int access_environment(Environment& env, int mode);

} // namespace fwenv
