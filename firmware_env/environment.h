// What the environment store works with and no call changes: the
// configuration file, the flash port, the diagnostics sink, the lock's
// time-out and the tools' hook. The exported C functions use a single
// static one from every thread; tests and the tools make their own with
// another configuration path, flash port or sink. What one call reads (the
// device table) it passes down as a value, never through here.
#pragma once

#include "firmware_env/flash/device_table.h"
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
