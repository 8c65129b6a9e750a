// The environment's copies on flash: loading every configured copy and
// choosing the current one, and writing a changed image as the new copy.
// Both sides of the flag schemes live here: which flags make a copy
// current, and which flag the new copy and the old one get.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/image_layout.h"

#include <cstdint>
#include <optional>
#include <span>

namespace fwenv {

// Re-reads the configuration, checks the devices and reads every copy.
// Returns the image of the current copy (the one with a valid CRC; of two
// valid ones, the newer by the flag scheme), holding the default
// environment when no copy is valid (after "Warning: Bad CRC, using default
// environment\n"), or nothing after a message. Never writes to flash.
std::optional<EnvImage> load_environment(Environment& env);

// Writes image back, its CRC already sealed by the caller. With one copy
// the image is erased and rewritten in place. With two copies it goes to
// the other device with its flag byte updated by image.scheme; under the
// boolean scheme the old copy's flag byte is then cleared, under the
// incremental scheme the old copy is not touched. What is written (the new
// copy, the old copy's flag byte) is read back; where the flash does not
// hold it the write fails, and a new copy that does not verify leaves the
// old one current. Two copies whose
// image_size differs are refused before anything is changed or written
// ("Environment copies differ in size ..."), since the copy written would
// never pass its own CRC check.
//
// Returns 0 on success, -1 (or another negative value) after a message.
// Every device opened is closed again; a failing close makes the result -1.
int write_environment(Environment& env, EnvImage& image);

// Copies the default environment into vars, cut after the last whole entry
// that fits (list still ended by its empty entry) when vars is too short.
void install_default_environment(std::span<std::uint8_t> vars);

} // namespace fwenv
