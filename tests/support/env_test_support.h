// What the environment store's tests share: a sink that keeps the store's
// messages, images laid out as the store writes them, a configuration over
// simulated devices, and names for parameterised cases.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace env_test {

using test_support::TempDir;

// A diagnostics sink that keeps every message for the test to read.
class MessageLog final : public fwenv::Diagnostics {
public:
    // The messages since the last take(), which starts the log afresh.
    std::string take() { return std::exchange(text_, {}); }

protected:
    void write(std::string_view text) override { text_.append(text); }

private:
    std::string text_;
};

// A list of entries as it lies in a variable area: each with its NUL, then
// the empty entry.
std::string env_list(std::initializer_list<std::string_view> entries);

// An image of image_size bytes: CRC field, the flag byte when flag is
// given, then vars padded with pad. The CRC is valid unless corrupt_crc.
std::vector<std::uint8_t> make_image(std::uint32_t image_size, std::string_view vars,
                                     std::optional<std::uint8_t> flag = std::nullopt, bool corrupt_crc = false,
                                     std::uint8_t pad = 0);

// length bytes of a pattern that differs from seed to seed.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed);

// The variable area of an image made by make_image, as text.
std::string vars_of(std::span<const std::uint8_t> image, bool flag);

// The default environment as a variable-area list.
const std::string& default_list();

// What one flash access returned and the messages it printed.
struct FlashOutcome {
    int result;
    std::string message;
};

// Reads row's image into buffer (mode O_RDONLY) as the loader does, or
// writes buffer as row's one copy (O_RDWR), the device's type asked first
// as a load would have: open, read or write, close. The MTD type the device
// showed goes to type when given.
FlashOutcome access_row(fwenv::FlashPort& port, const fwenv::env_device& row, std::vector<std::uint8_t>& buffer,
                        int mode, std::uint8_t* type = nullptr);

// The simulator behind a port that shows a test the calls of the lock and
// lets it step in, as another process would: every flock is recorded with
// the path its descriptor was opened by, and the hooks, where set, run
// first: before_flock before each flock (an errno it returns fails the call
// with it), before_read before each read.
class WatchedPort final : public test_support::ForwardingPort {
public:
    struct Flock {
        std::string path;
        int operation;
        int result;
    };

    explicit WatchedPort(flash_sim::FlashSim& sim) : ForwardingPort(sim), sim_(sim) {}

    const std::vector<Flock>& flocks() const { return flocks_; }
    std::function<int(const std::string& path)> before_flock;
    std::function<void()> before_read;

    int open(const char* path, int flags) override;
    int open_lock(const char* path, const fwenv::DeviceIdentity& identity) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t length) override;
    int flock(int fd, int operation) override;

private:
    flash_sim::FlashSim& sim_;
    std::map<int, std::string> paths_;
    std::vector<Flock> flocks_;
};

// A configuration in a temporary directory over simulated devices, the
// messages kept in log.
struct Rig {
    explicit Rig(std::string_view config) : env(sim, dir.write("fw_env.config", config), log) {}
    // Replaces the configuration file.
    void configure(std::string_view config) const { dir.write("fw_env.config", config); }
    // The device table of the configuration as a call reads it; throws
    // when it cannot be read, with the messages.
    fwenv::DeviceTable table();

    TempDir dir;
    flash_sim::FlashSim sim;
    MessageLog log;
    fwenv::Environment env;
};

// A device table of rows naming paths, their identity found through port
// as the device check finds it; a path that cannot be examined has none.
fwenv::DeviceTable table_of(fwenv::FlashPort& port, const std::vector<std::string>& paths);

// The status flags (O_CLOEXEC, the access mode, ...) of every descriptor
// this process has open on file, as /proc/self/fdinfo shows them.
std::vector<long> descriptor_flags_on(const std::filesystem::path& file);

// What a step made, as an optional: for a test that holds it (a change in
// progress, say) and lets it go with reset().
template <typename T>
std::optional<T> loaded(fwenv::Loaded<T>&& made)
{
    if (!made)
        return std::nullopt;
    return std::move(*made);
}

// strerror(error) as a string, for messages put together in a test.
std::string error_text(int error);

// A test name from a case description.
std::string test_name(std::string_view description);

// Names parameterised cases after their description field, name.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return test_name(param.param.name);
    }
};

} // namespace env_test
