// The built-in default environment, which a load puts in place when no copy
// has a valid CRC. The library exports the data by the names the system's
// interface gives them, and fw_env.h declares them for programs; the store
// reads them through this header.
#pragma once

#include <cstdint>
#include <span>

extern "C" {
extern char default_environment[204];
extern unsigned int default_environment_size;
}

namespace fwenv {

// Copies the default environment into vars, cut after the last whole entry
// that fits (the list still ended by its empty entry) when vars is too
// short.
void install_default_environment(std::span<std::uint8_t> vars);

} // namespace fwenv
