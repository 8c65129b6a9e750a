#include "firmware_env/load.h"

#include "firmware_env/config.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/fw_env.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

namespace fwenv {

namespace {

// Points the store at buffer as the image of the copy it holds.
void point_store_at(Environment& env, std::uint8_t* buffer)
{
    env_store& store = env.store;
    store.image_buf = buffer;
    store.crc_field = buffer;
    store.flag_field = store.redundant != 0 ? buffer + flag_position : nullptr;
    store.vars = buffer + env_header_size(env);
}

void clear_store_pointers(env_store& store)
{
    store.image_buf = nullptr;
    store.crc_field = nullptr;
    store.flag_field = nullptr;
    store.vars = nullptr;
}

// A zero-filled buffer for the image of device index, or nothing after the
// allocation message.
std::optional<std::vector<std::uint8_t>> allocate_image(const Environment& env, int index)
{
    const std::uint32_t size = env.env_devices[index].image_size;
    try {
        return std::vector<std::uint8_t>(size, 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Not enough memory for environment (%ld bytes)\n", static_cast<long>(size));
        return std::nullopt;
    }
}

// Reads the image of device index into a buffer of its own and leaves
// env.store.current at index; nothing after the message of a failure.
std::optional<std::vector<std::uint8_t>> read_copy(Environment& env, int index)
{
    auto buffer = allocate_image(env, index);
    if (!buffer)
        return std::nullopt;
    env.store.current = index;
    point_store_at(env, buffer->data());
    const bool read = access_environment(env, O_RDONLY) == 0;
    clear_store_pointers(env.store);
    if (!read)
        return std::nullopt;
    return buffer;
}

// Whether the copy of device env.store.current in buffer passes its CRC.
bool copy_is_valid(const Environment& env, const std::vector<std::uint8_t>& buffer)
{
    return crc_is_valid(buffer, env_header_size(env));
}

void fall_back_to_default(std::span<std::uint8_t> vars)
{
    std::fputs("Warning: Bad CRC, using default environment\n", stderr);
    install_default_environment(vars);
}

// The current copy of two valid ones by their flag bytes, or -1 for a
// scheme that has no rule.
int choose_by_flags(std::uint32_t scheme, std::uint8_t flag0, std::uint8_t flag1)
{
    switch (scheme) {
    case FLAG_BOOLEAN:
        if (flag0 == flag_active_value && flag1 == flag_obsolete_value)
            return 0;
        if (flag0 == flag_obsolete_value && flag1 == flag_active_value)
            return 1;
        if (flag0 == flag1 || flag0 == 0xFF)
            return 0;
        return flag1 == 0xFF ? 1 : 0;
    case FLAG_INCREMENTAL:
        // The writer adds 1 modulo 256, so 0 follows 255.
        if (flag0 == 255 && flag1 == 0)
            return 1;
        if (flag0 == 0 && flag1 == 255)
            return 0;
        return flag1 > flag0 ? 1 : 0;
    default:
        std::fprintf(stderr, "Unknown flag scheme %u \n", static_cast<unsigned>(scheme));
        return -1;
    }
}

} // namespace

LoadedImage::LoadedImage(Environment& env, std::vector<std::uint8_t> buffer)
    : env_(&env), buffer_(std::move(buffer))
{
    point_store_at(env, buffer_.data());
}

LoadedImage::LoadedImage(LoadedImage&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)), buffer_(std::move(other.buffer_))
{
}

LoadedImage::~LoadedImage()
{
    if (env_ != nullptr)
        clear_store_pointers(env_->store);
}

std::span<std::uint8_t> LoadedImage::vars() const
{
    return {env_->store.vars, env_data_size(*env_)};
}

void install_default_environment(std::span<std::uint8_t> vars)
{
    // A loading program may have changed the size: never read past the array.
    const std::size_t source_size = std::min<std::size_t>(default_environment_size, sizeof default_environment);
    const auto* source = reinterpret_cast<const std::uint8_t*>(default_environment);
    if (source_size <= vars.size()) {
        std::copy_n(source, source_size, vars.begin());
        return;
    }
    if (vars.empty())
        return;
    // Keep the whole entries that leave room for the closing empty entry.
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < vars.size() - 1 && source[pos] != '\0';) {
        const auto* end = std::find(source + pos, source + source_size, '\0');
        const auto next = static_cast<std::size_t>(end - source) + 1;
        if (end == source + source_size || next > vars.size() - 1)
            break;
        kept = pos = next;
    }
    std::copy_n(source, kept, vars.begin());
    vars[kept] = '\0';
}

std::optional<LoadedImage> load_environment(Environment& env)
{
    if (check_env_devices(env) != 0)
        return std::nullopt;
    env_store& store = env.store;

    auto first = read_copy(env, 0);
    if (!first)
        return std::nullopt;
    const bool first_valid = copy_is_valid(env, *first);

    if (store.redundant == 0) {
        store.scheme = FLAG_NONE;
        LoadedImage image(env, std::move(*first));
        if (!first_valid)
            fall_back_to_default(image.vars());
        return image;
    }

    const std::uint8_t flag0 = (*first)[flag_position];
    auto second = read_copy(env, 1);
    if (!second)
        return std::nullopt;

    const std::uint8_t type0 = env.env_devices[0].flash_type;
    const std::uint8_t type1 = env.env_devices[1].flash_type;
    if (type0 == MTD_NORFLASH && type1 == MTD_NORFLASH) {
        store.scheme = FLAG_BOOLEAN;
    } else if (type0 == MTD_NANDFLASH && type1 == MTD_NANDFLASH) {
        store.scheme = FLAG_INCREMENTAL;
    } else {
        std::fputs("Incompatible flash types!\n", stderr);
        return std::nullopt;
    }
    const bool second_valid = copy_is_valid(env, *second);
    const std::uint8_t flag1 = (*second)[flag_position];

    int chosen = 0;
    if (first_valid && second_valid)
        chosen = choose_by_flags(store.scheme, flag0, flag1);
    else if (second_valid)
        chosen = 1;
    if (chosen < 0)
        return std::nullopt;

    store.current = chosen;
    LoadedImage image(env, std::move(chosen == 1 ? *second : *first));
    if (!first_valid && !second_valid)
        fall_back_to_default(image.vars());
    return image;
}

} // namespace fwenv
