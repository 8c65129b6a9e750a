// Loading the environment: reading every configured copy, checking CRCs,
// choosing the current copy, and falling back to the default environment.
#pragma once

#include "firmware_env/image_layout.h"
#include "firmware_env/store_state.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fwenv {

// The one image buffer left after a successful load. env.store's image_buf,
// crc_field, flag_field and vars point into it while it lives; its
// destructor releases the buffer and clears those pointers.
class LoadedImage {
public:
    LoadedImage(Environment& env, std::vector<std::uint8_t> buffer);
    LoadedImage(LoadedImage&& other) noexcept;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
    LoadedImage& operator=(LoadedImage&&) = delete;
    ~LoadedImage();

    // The variable area of the chosen copy.
    std::span<std::uint8_t> vars() const;

private:
    Environment* env_;
    std::vector<std::uint8_t> buffer_;
};

// Re-reads the configuration, checks the devices and reads every copy.
// Returns the image of the chosen copy with env.store.current and
// env.store.scheme set, or nothing after a message on standard error.
// Never writes to flash.
std::optional<LoadedImage> load_environment(Environment& env);

// Copies the default environment into vars, cut after the last whole entry
// that fits (list still ended by its empty entry) when vars is too short.
void install_default_environment(std::span<std::uint8_t> vars);

} // namespace fwenv
