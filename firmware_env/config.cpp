#include "firmware_env/config.h"

#include "firmware_env/image_layout.h"
#include "firmware_env/unique_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace fwenv {

namespace {

constexpr std::size_t piece_capacity = 128; // 127 characters and the NUL
constexpr std::size_t max_path_length = sizeof(env_device::path) - 1;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One piece split as "%s %lx %lx %lx %lx" splits it: a token, then up to
// four hexadecimal numbers, each after optional white space, each ending at
// its first non-digit. Unlike %lx a number is exact on every target: a value
// above 32 bits or a sign still counts as converted (as %lx would count it)
// but is recorded as a problem, so such a line is refused, never cut.
struct DeviceFields {
    int converted = 0;
    std::string_view path;
    std::uint32_t numbers[4]{};
    std::string_view bad_number; // the first number that is not exact
    const char* problem = nullptr;
};

DeviceFields split_fields(std::string_view piece)
{
    DeviceFields fields;
    std::size_t pos = 0;
    const auto skip_space = [&] {
        while (pos < piece.size() && is_space(piece[pos]))
            ++pos;
    };
    const auto digit_at = [&](std::size_t at) { return at < piece.size() && hex_digit(piece[at]) >= 0; };
    // "0x" counts as a prefix only when a digit follows it.
    const auto prefix_at = [&](std::size_t at) {
        return at + 1 < piece.size() && piece[at] == '0' && (piece[at + 1] == 'x' || piece[at + 1] == 'X') &&
               digit_at(at + 2);
    };

    skip_space();
    const std::size_t path_start = pos;
    while (pos < piece.size() && !is_space(piece[pos]))
        ++pos;
    if (pos == path_start)
        return fields;
    fields.path = piece.substr(path_start, pos - path_start);
    fields.converted = 1;

    for (std::uint32_t& number : fields.numbers) {
        skip_space();
        const std::size_t start = pos;
        const bool sign = pos < piece.size() && (piece[pos] == '+' || piece[pos] == '-');
        const std::size_t digits = sign ? pos + 1 : pos;
        if (!digit_at(digits))
            break;
        pos = prefix_at(digits) ? digits + 2 : digits;
        std::uint64_t value = 0;
        bool too_large = false;
        for (; digit_at(pos); ++pos) {
            value = value * 16 + static_cast<std::uint64_t>(hex_digit(piece[pos]));
            if (value > UINT32_MAX) {
                too_large = true;
                value = UINT32_MAX; // keeps the accumulator from overflowing
            }
        }
        if (fields.problem == nullptr && (sign || too_large)) {
            fields.bad_number = piece.substr(start, pos - start);
            fields.problem = sign ? "carries a sign" : "does not fit in 32 bits";
        }
        number = static_cast<std::uint32_t>(value);
        ++fields.converted;
    }
    return fields;
}

bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

int refuse(Diagnostics& diagnostics, const char* name, unsigned line, const env_device& row, const char* what,
           std::uint32_t value, const char* problem)
{
    diagnostics.print("%s:%u: device %s: %s 0x%x %s\n", name, line, row.path, what, static_cast<unsigned>(value),
                      problem);
    errno = EINVAL;
    return -1;
}

} // namespace

int parse_env_config(Environment& env, std::FILE* stream, const char* name)
{
    env_device rows[2]{};
    unsigned row_lines[2]{};
    int count = 0;
    unsigned line = 1;
    char piece_buffer[piece_capacity];
    while (count < 2 && std::fgets(piece_buffer, sizeof piece_buffer, stream) != nullptr) {
        const std::string_view piece(piece_buffer, std::strlen(piece_buffer));
        const unsigned piece_line = line;
        if (!piece.empty() && piece.back() == '\n')
            ++line;
        if (piece.empty() || piece.front() == '#')
            continue;
        const DeviceFields fields = split_fields(piece);
        if (fields.converted < 4)
            continue;
        if (fields.path.size() > max_path_length) {
            errno = EINVAL;
            return -1;
        }
        env_device& row = rows[count];
        fields.path.copy(row.path, fields.path.size());
        row.path[fields.path.size()] = '\0';
        if (fields.problem != nullptr) {
            env.diagnostics.print("%s:%u: device %s: number %.*s %s\n", name, piece_line, row.path,
                                  static_cast<int>(fields.bad_number.size()), fields.bad_number.data(),
                                  fields.problem);
            errno = EINVAL;
            return -1;
        }
        row.offset = fields.numbers[0];
        row.image_size = fields.numbers[1];
        row.sector_size = fields.numbers[2];
        row.sector_count = fields.converted == 5 ? fields.numbers[3] : 1;
        if (!is_power_of_two(row.sector_size))
            return refuse(env.diagnostics, name, piece_line, row, "erase-block size", row.sector_size, "is not a power of two");
        row_lines[count] = piece_line;
        ++count;
    }

    if (count == 0) {
        errno = EINVAL;
        return -1;
    }
    // The header is only known once the number of copies is: two copies
    // carry a flag byte after the CRC field.
    const std::uint32_t header = image_header_size(count);
    for (int index = 0; index < count; ++index) {
        if (rows[index].image_size < header)
            return refuse(env.diagnostics, name, row_lines[index], rows[index], "image size", rows[index].image_size,
                          count == 2 ? "is smaller than the 5-byte header of two copies"
                                     : "is smaller than the 4-byte header");
    }

    for (int index = 0; index < count; ++index) {
        const std::uint8_t flash_type = env.env_devices[index].flash_type; // survives from the last read
        env.env_devices[index] = rows[index];
        env.env_devices[index].flash_type = flash_type;
    }
    env.copies = count;
    return 0;
}

int read_env_config(Environment& env, const char* path)
{
    const UniqueFile file(std::fopen(path, "r"));
    if (!file)
        return -1;
    return parse_env_config(env, file.get(), path);
}

int check_env_devices(Environment& env)
{
    if (read_env_config(env, env.config_path.c_str()) != 0) {
        env.diagnostics.print_errno("Cannot parse config file");
        return -1;
    }
    for (int index = 0; index < env.copies; ++index) {
        const char* path = env.env_devices[index].path;
        if (env.flash.stat_path(path) != 0) {
            env.diagnostics.print_device_error("Cannot access MTD device", path);
            return -1;
        }
    }
    return 0;
}

} // namespace fwenv
