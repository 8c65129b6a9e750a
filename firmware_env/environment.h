// What the environment store works with: the configuration file, the
// device table read from it, the flash port and the diagnostics sink. One
// Environment holds what the library keeps process-wide; the exported C
// functions use a single static one, tests and the tools make their own
// with another configuration path, flash port or sink.
#pragma once

#include "firmware_env/flash/device_row.h"
#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/flash_port.h"

#include <chrono>
#include <functional>
#include <string>

namespace fwenv {

// How long an operation waits for other processes' operations on the same
// devices before it gives up. A change of a large environment on slow SPI
// NOR takes seconds, and several may be queued.
inline constexpr std::chrono::milliseconds default_lock_timeout{60'000};

struct Environment {
    Environment(FlashPort& flash_port, std::string config, Diagnostics& sink = standard_error())
        : config_path(std::move(config)), flash(flash_port), diagnostics(sink)
    {}

    std::string config_path;
    // The rows the configuration filled last: copies of them, 1 or 2.
    env_device env_devices[2]{};
    // The line of the configuration file each row was read from, for the
    // messages that name the line to mend.
    unsigned config_lines[2]{};
    int copies = 0;
    std::chrono::milliseconds lock_timeout = default_lock_timeout;
    // Called when a change is about to alter flash: once per write, before
    // the new copy's erase blocks are read back, erased and written, and
    // whatever is then done lasts until the change returns. The tools hold
    // their stop signals from there; the exported functions leave it empty,
    // a daemon's signal mask being its own.
    std::function<void()> before_flash_changes{};
    FlashPort& flash;
    Diagnostics& diagnostics;
};

} // namespace fwenv
