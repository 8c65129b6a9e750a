#include "firmware_env/config.h"

#include "firmware_env/image_layout.h"
#include "firmware_env/unique_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace fwenv {

namespace {

constexpr std::size_t piece_capacity = 128; // 127 characters and the NUL
constexpr std::size_t max_path_length = sizeof(env_device::path) - 1;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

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

// The white-space separated words of a piece, one at a time.
class Words {
public:
    explicit Words(std::string_view piece) : rest_(piece) {}

    // The next word, or an empty view at the end of the piece.
    std::string_view next()
    {
        std::size_t start = 0;
        while (start < rest_.size() && is_space(rest_[start]))
            ++start;
        std::size_t end = start;
        while (end < rest_.size() && !is_space(rest_[end]))
            ++end;
        const std::string_view word = rest_.substr(start, end - start);
        rest_.remove_prefix(end);
        return word;
    }

private:
    std::string_view rest_;
};

// A number of the configuration: hexadecimal digits, with or without 0x,
// exactly 32 bits. Anything else is refused, never cut short or read up to
// its first odd character.
struct Number {
    std::uint32_t value = 0;
    const char* problem = nullptr; // why the word is not a number
};

Number parse_number(std::string_view word)
{
    const bool sign = !word.empty() && (word.front() == '+' || word.front() == '-');
    if (sign)
        word.remove_prefix(1);
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word.remove_prefix(2);
    const char* const not_a_number = "is not a hexadecimal number";
    if (word.empty())
        return {0, not_a_number};
    std::uint64_t value = 0;
    for (const char c : word) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return {0, not_a_number};
        // Kept from overflowing; the size is judged below.
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), std::uint64_t{UINT32_MAX} + 1);
    }
    if (sign)
        return {0, "carries a sign"};
    if (value > UINT32_MAX)
        return {0, "does not fit in 32 bits"};
    return {static_cast<std::uint32_t>(value), nullptr};
}

// Why a configuration is refused, as its first line says it.
struct Refusal {
    unsigned line; // 0: the file as a whole
    std::string problem;
};

std::string word_problem(const env_device& row, const char* field, std::string_view word, const char* problem)
{
    return formatted("device %s: %s %s %s", printable(row.path).c_str(), field, printable(word).c_str(), problem);
}

std::string value_problem(const env_device& row, const char* field, std::uint64_t value, const char* problem)
{
    return formatted("device %s: %s 0x%llx %s", printable(row.path).c_str(), field,
                     static_cast<unsigned long long>(value), problem);
}

bool is_power_of_two(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// A piece that is neither blank nor a comment, read into row: the path,
// the offset, the image size and the erase-block size, then the erase-block
// count or a comment beginning with '#'. Text after the fifth field is not
// read: it can change no field. Nothing, or the problem of the line.
std::optional<std::string> parse_device_line(std::string_view piece, env_device& row)
{
    Words words(piece);
    const std::string_view path = words.next();
    if (path.size() > max_path_length)
        return formatted("device %s: path longer than %zu characters", printable(path).c_str(), max_path_length);
    path.copy(row.path, path.size());
    row.path[path.size()] = '\0';

    struct Field {
        const char* name;
        std::uint32_t env_device::*member;
    };
    static constexpr Field fields[] = {{"offset", &env_device::offset},
                                       {"image size", &env_device::image_size},
                                       {"erase-block size", &env_device::sector_size},
                                       {"erase-block count", &env_device::sector_count}};
    row.sector_count = 1;
    for (const Field& field : fields) {
        const std::string_view word = words.next();
        const bool optional = field.member == &env_device::sector_count;
        if (optional && (word.empty() || word.front() == '#'))
            break;
        if (word.empty())
            return formatted("device %s: %s missing", printable(row.path).c_str(), field.name);
        const Number number = parse_number(word);
        if (number.problem != nullptr)
            return word_problem(row, field.name, word, number.problem);
        row.*field.member = number.value;
    }

    if (!is_power_of_two(row.sector_size))
        return value_problem(row, "erase-block size", row.sector_size, "is not a power of two");
    const char* const beyond_limit = "is at or above 2^31, beyond every flash position";
    if (row.image_size >= position_limit)
        return value_problem(row, "image size", row.image_size, beyond_limit);
    if (image_end(row) >= position_limit)
        return value_problem(row, "image end", image_end(row), beyond_limit);
    if (reserved_end(row) >= position_limit)
        return value_problem(row, "reserved range end", reserved_end(row), beyond_limit);
    // Every write of the copy erases and writes the blocks it occupies, which
    // must all lie in the range reserved for it.
    if (image_end(row) > reserved_end(row))
        return formatted("device %s: image size 0x%x at offset 0x%x does not fit in its reserved range of 0x%llx "
                         "bytes from 0x%llx (erase-block count %u)",
                         printable(row.path).c_str(), static_cast<unsigned>(row.image_size),
                         static_cast<unsigned>(row.offset),
                         static_cast<unsigned long long>(reserved_end(row) - reserved_start(row)),
                         static_cast<unsigned long long>(reserved_start(row)), static_cast<unsigned>(row.sector_count));
    return std::nullopt;
}

bool is_blank(std::string_view piece)
{
    return std::all_of(piece.begin(), piece.end(), is_space);
}

// The device lines of a configuration, read into rows until two are read.
struct DeviceLines {
    env_device rows[2]{};
    unsigned lines[2]{};
    int count = 0;
};

// The next piece of stream in buffer: what fgets gives, up to 127
// characters ending after a newline, but with its length, so that a NUL
// byte is seen instead of ending the piece early. Nothing at the end of
// the stream, and at a read error, which drops the piece it interrupted.
std::optional<std::string_view> next_piece(std::FILE* stream, char (&buffer)[piece_capacity])
{
    std::size_t length = 0;
    while (length < piece_capacity - 1) {
        const int c = std::getc(stream);
        if (c == EOF)
            break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (length == 0 || std::ferror(stream))
        return std::nullopt;
    return std::string_view(buffer, length);
}

std::optional<Refusal> read_device_lines(std::FILE* stream, DeviceLines& devices)
{
    unsigned line = 1;
    bool line_start = true;
    bool comment_line = false;
    bool file_start = true;
    char piece_buffer[piece_capacity];
    while (devices.count < 2) {
        const std::optional<std::string_view> next = next_piece(stream, piece_buffer);
        if (!next)
            break;
        std::string_view piece = *next;
        // Editors on some systems begin a UTF-8 file with a byte-order mark,
        // which would otherwise become part of the first path.
        if (std::exchange(file_start, false) && piece.starts_with(byte_order_mark))
            piece.remove_prefix(byte_order_mark.size());
        const unsigned piece_line = line;
        // Not text: a binary file, or one of UTF-16, or /dev/zero, whose
        // pieces would never end. A NUL would end a word short, too.
        if (piece.find('\0') != std::string_view::npos)
            return Refusal{piece_line, "line holds a NUL byte"};
        const bool continues_line = !line_start;
        line_start = !piece.empty() && piece.back() == '\n';
        if (line_start)
            ++line;
        if (!continues_line)
            comment_line = !piece.empty() && piece.front() == '#';
        if (is_blank(piece) || piece.front() == '#')
            continue;
        env_device& row = devices.rows[devices.count];
        if (const auto problem = parse_device_line(piece, row)) {
            // The rest of a long comment is still the comment, unless it
            // makes a device line of its own, as it always has.
            if (comment_line)
                continue;
            // The piece's own problem would misname what went wrong.
            if (continues_line)
                return Refusal{piece_line, "line longer than 127 characters"};
            if (Words(piece).next().front() == '#')
                return Refusal{piece_line, "'#' begins a comment only in the first column"};
            return Refusal{piece_line, *problem};
        }
        devices.lines[devices.count] = piece_line;
        ++devices.count;
    }
    if (devices.count == 0)
        return Refusal{0, "no device line"};
    return std::nullopt;
}

// What tells files apart: device and inode of a file, the device number of
// a device node, so that a second node of one MTD device is that device.
std::tuple<unsigned, std::uint64_t, std::uint64_t> identity(const struct stat& status)
{
    const unsigned kind = status.st_mode & S_IFMT;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return {kind, status.st_rdev, 0};
    return {0, status.st_dev, status.st_ino};
}

// Whether two paths name one device: the same text, or, where both can be
// examined, the same file (a symlink, a hard link, "./" in front) or node.
// A path that cannot be examined is reported as missing later.
bool same_device(FlashPort& port, const char* first, const char* second)
{
    if (std::strcmp(first, second) == 0)
        return true;
    struct stat first_status {};
    struct stat second_status {};
    return port.stat_path(first, &first_status) == 0 && port.stat_path(second, &second_status) == 0 &&
           identity(first_status) == identity(second_status);
}

// What shows only once every row is known.
std::optional<Refusal> check_rows(FlashPort& port, const DeviceLines& devices)
{
    // Two copies carry a flag byte after the CRC field.
    const std::uint32_t header = image_header_size(devices.count);
    for (int index = 0; index < devices.count; ++index) {
        const env_device& row = devices.rows[index];
        if (row.image_size < header)
            return Refusal{devices.lines[index],
                           value_problem(row, "image size", row.image_size,
                                         devices.count == 2 ? "is smaller than the 5-byte header of two copies"
                                                            : "is smaller than the 4-byte header")};
    }
    // Writing either copy erases its whole reserved range: two ranges that
    // share a byte would each destroy the other copy.
    const env_device& first = devices.rows[0];
    const env_device& second = devices.rows[1];
    if (devices.count == 2 && reserved_start(second) < reserved_end(first) &&
        reserved_start(first) < reserved_end(second) && same_device(port, first.path, second.path)) {
        const std::string other_name =
            std::strcmp(first.path, second.path) == 0 ? "" : ": " + printable(first.path) + " is the same device";
        return Refusal{devices.lines[1],
                       formatted("device %s: reserved range at 0x%llx (0x%llx bytes) overlaps the one of line %u "
                                 "at 0x%llx (0x%llx bytes)%s",
                                 printable(second.path).c_str(),
                                 static_cast<unsigned long long>(reserved_start(second)),
                                 static_cast<unsigned long long>(reserved_end(second) - reserved_start(second)),
                                 devices.lines[0], static_cast<unsigned long long>(reserved_start(first)),
                                 static_cast<unsigned long long>(reserved_end(first) - reserved_start(first)),
                                 other_name.c_str())};
    }
    return std::nullopt;
}

// Whether the device holds the range the row reserves in it (which holds
// the image), as far as the port knows its size; a flash image file that
// is too short would fail only in the middle of a read or, worse, of a
// write.
bool fits_known_size(Environment& env, const env_device& row, std::optional<std::uint64_t> size)
{
    const std::uint64_t needed = reserved_end(row);
    if (!size || *size >= needed)
        return true;
    env.diagnostics.print("%s is %llu bytes; the configuration needs %llu (reserved range up to 0x%llx)\n",
                          printable(row.path).c_str(), static_cast<unsigned long long>(*size),
                          static_cast<unsigned long long>(needed), static_cast<unsigned long long>(needed));
    errno = EINVAL;
    return false;
}

} // namespace

int parse_env_config(Environment& env, std::FILE* stream, const char* name)
{
    DeviceLines devices;
    std::optional<Refusal> refusal = read_device_lines(stream, devices);
    if (!refusal)
        refusal = check_rows(env.flash, devices);
    if (refusal) {
        if (refusal->line == 0)
            env.diagnostics.print("%s: %s\n", printable(name).c_str(), refusal->problem.c_str());
        else
            env.diagnostics.print("%s:%u: %s\n", printable(name).c_str(), refusal->line, refusal->problem.c_str());
        errno = EINVAL;
        return -1;
    }
    std::copy_n(devices.rows, devices.count, env.env_devices);
    std::copy_n(devices.lines, devices.count, env.config_lines);
    env.copies = devices.count;
    return 0;
}

int read_env_config(Environment& env, const char* path)
{
    const UniqueFile file(std::fopen(path, "re"));
    if (!file)
        return -1;
    // A directory opens as a stream whose every read fails.
    struct stat status {};
    if (::fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
        env.diagnostics.print("%s is a directory\n", printable(path).c_str());
        errno = EISDIR;
        return -1;
    }
    return parse_env_config(env, file.get(), path);
}

int check_env_devices(Environment& env)
{
    if (read_env_config(env, env.config_path.c_str()) != 0) {
        env.diagnostics.print_errno("Cannot parse config file");
        return -1;
    }
    for (int index = 0; index < env.copies; ++index) {
        const env_device& row = env.env_devices[index];
        struct stat status {};
        if (env.flash.stat_path(row.path, &status) != 0) {
            env.diagnostics.print_device_error("Cannot access MTD device", row.path);
            return -1;
        }
        // Opening it would fail, or succeed only for the first ioctl to
        // fail without naming it.
        if (const char* const problem = env.flash.unusable(status)) {
            env.diagnostics.print("%s %s\n", printable(row.path).c_str(), problem);
            errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
        if (!fits_known_size(env, row, env.flash.known_size(status)))
            return -1;
    }
    return 0;
}

} // namespace fwenv
