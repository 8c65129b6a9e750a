#include "firmware_env/config.h"

#include "firmware_env/flash/descriptors.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/unique_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwenv {

namespace {

constexpr std::size_t piece_capacity = 128; // 127 characters and the NUL
constexpr std::size_t max_path_length = PATH_MAX - 1;
// A device line holds a path of the greatest length and its numbers.
constexpr std::size_t max_device_line_length = max_path_length + piece_capacity - 1;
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
    row.path = path;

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

// The lines of a stream in the pieces fgets would give: up to 127
// characters, ending after a newline. A read error ends the reading,
// dropping the piece it interrupted.
class Pieces {
public:
    explicit Pieces(std::FILE* stream) : stream_(stream) {}

    // The next piece, or nothing at the end of the stream. Read with its
    // length, so that a NUL byte is seen instead of ending the piece early.
    std::optional<std::string_view> next()
    {
        std::size_t length = 0;
        while (length < piece_capacity - 1) {
            const int c = std::getc(stream_);
            if (c == EOF)
                break;
            buffer_[length++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        if (length == 0 || std::ferror(stream_))
            return std::nullopt;
        std::string_view piece(buffer_, length);
        // Editors on some systems begin a UTF-8 file with a byte-order mark,
        // which would otherwise become part of the first path.
        if (std::exchange(file_start_, false) && piece.starts_with(byte_order_mark))
            piece.remove_prefix(byte_order_mark.size());
        continues_line_ = !line_start_;
        piece_line_ = line_;
        line_start_ = !piece.empty() && piece.back() == '\n';
        if (line_start_)
            ++line_;
        return piece;
    }

    // About the piece next() gave last: the line it is part of, whether it
    // continues that line and whether the line ends with it.
    unsigned line() const { return piece_line_; }
    bool continues_line() const { return continues_line_; }
    bool ends_line() const { return line_start_; }

private:
    std::FILE* stream_;
    char buffer_[piece_capacity];
    unsigned line_ = 1;
    unsigned piece_line_ = 1;
    bool line_start_ = true;
    bool continues_line_ = false;
    bool file_start_ = true;
};

// Not text: a binary file, one of UTF-16, or /dev/zero, whose pieces would
// never end. A NUL would end a word short, too.
constexpr const char* nul_problem = "line holds a NUL byte";

bool holds_nul(std::string_view piece)
{
    return piece.find('\0') != std::string_view::npos;
}

// The device lines of a configuration, read into rows until two are read.
std::optional<Refusal> read_device_lines(std::FILE* stream, DeviceTable& table)
{
    Pieces pieces(stream);
    bool comment_line = false;
    std::string line;
    while (table.copies() < 2) {
        const std::optional<std::string_view> piece = pieces.next();
        if (!piece)
            break;
        const unsigned line_number = pieces.line();
        if (holds_nul(*piece))
            return Refusal{line_number, nul_problem};
        env_device row;
        if (pieces.continues_line() && comment_line) {
            // The rest of a long comment is still the comment, unless it
            // makes a device line of its own, as it always has.
            if (is_blank(*piece) || piece->front() == '#' || parse_device_line(*piece, row))
                continue;
        } else {
            comment_line = !piece->empty() && piece->front() == '#';
            if (comment_line)
                continue;
            // A device line is read whole, however long its path.
            line.assign(*piece);
            while (!pieces.ends_line() && line.size() <= max_device_line_length) {
                const std::optional<std::string_view> rest = pieces.next();
                if (!rest)
                    break;
                if (holds_nul(*rest))
                    return Refusal{line_number, nul_problem};
                line.append(*rest);
            }
            if (line.size() > max_device_line_length + (pieces.ends_line() ? 1 : 0))
                return Refusal{line_number, formatted("line longer than %zu characters", max_device_line_length)};
            if (is_blank(line))
                continue;
            if (const auto problem = parse_device_line(line, row)) {
                if (Words(line).next().front() == '#')
                    return Refusal{line_number, "'#' begins a comment only in the first column"};
                return Refusal{line_number, *problem};
            }
        }
        row.line = line_number;
        table.devices.push_back(std::move(row));
    }
    if (table.copies() == 0)
        return Refusal{0, "no device line"};
    return std::nullopt;
}

// Whether two paths name one device: the same text, or, where both can be
// examined, the same file (a symlink, a hard link, "./" in front) or node.
// A path that cannot be examined is reported as missing later.
bool same_device(FlashPort& port, const std::string& first, const std::string& second)
{
    if (first == second)
        return true;
    struct stat first_status {};
    struct stat second_status {};
    return port.stat_path(first.c_str(), &first_status) == 0 && port.stat_path(second.c_str(), &second_status) == 0 &&
           identity_of(first_status) == identity_of(second_status);
}

// What shows only once every row is known.
std::optional<Refusal> check_rows(FlashPort& port, const DeviceTable& table)
{
    const std::vector<env_device>& rows = table.devices;
    // Two copies carry a flag byte after the CRC field.
    const std::uint32_t header = image_header_size(table.copies());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const env_device& row = rows[index];
        if (row.image_size < header)
            return Refusal{row.line, value_problem(row, "image size", row.image_size,
                                                   rows.size() == 2 ? "is smaller than the 5-byte header of two copies"
                                                                    : "is smaller than the 4-byte header")};
    }
    if (rows.size() < 2)
        return std::nullopt;
    // Writing either copy erases its whole reserved range: two ranges that
    // share a byte would each destroy the other copy.
    const env_device& first = rows[0];
    const env_device& second = rows[1];
    if (reserved_start(second) < reserved_end(first) && reserved_start(first) < reserved_end(second) &&
        same_device(port, first.path, second.path)) {
        const std::string other_name =
            first.path == second.path ? "" : ": " + printable(first.path) + " is the same device";
        return Refusal{second.line,
                       formatted("device %s: reserved range at 0x%llx (0x%llx bytes) overlaps the one of line %u "
                                 "at 0x%llx (0x%llx bytes)%s",
                                 printable(second.path).c_str(),
                                 static_cast<unsigned long long>(reserved_start(second)),
                                 static_cast<unsigned long long>(reserved_end(second) - reserved_start(second)),
                                 first.line, static_cast<unsigned long long>(reserved_start(first)),
                                 static_cast<unsigned long long>(reserved_end(first) - reserved_start(first)),
                                 other_name.c_str())};
    }
    return std::nullopt;
}

// A failure of the device check after its message: stage, errno and path.
Failure refuse_device(const Environment& env, const env_device& row, Stage stage, int error, const char* problem)
{
    env.diagnostics.print("%s %s\n", printable(row.path).c_str(), problem);
    errno = error;
    return {stage, error, row.path};
}

// What row's path, described by status, is for the port, or why it holds
// no flash for it. Nothing is opened before this: an open of a FIFO would
// wait for a writer, and a regular file fails only at the first MTD
// request, with a message that does not name it.
std::optional<Failure> examine(const Environment& env, env_device& row, const struct stat& status)
{
    const mode_t type = status.st_mode & S_IFMT;
    if (S_ISDIR(status.st_mode))
        return refuse_device(env, row, Stage::device_unusable, EISDIR, "is a directory");
    if (env.flash.holds_image_files()) {
        if (!S_ISREG(status.st_mode))
            return refuse_device(env, row, Stage::device_unusable, EINVAL, "is not a regular file");
        // A flash image file that is too short would fail only in the
        // middle of a read or, worse, of a write.
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const std::uint64_t needed = reserved_end(row);
        if (size < needed) {
            const std::string problem =
                formatted("is %llu bytes; the configuration needs %llu (reserved range up to "
                          "0x%llx)",
                          static_cast<unsigned long long>(size), static_cast<unsigned long long>(needed),
                          static_cast<unsigned long long>(needed));
            return refuse_device(env, row, Stage::device_unusable, EINVAL, problem.c_str());
        }
        row.kind = DeviceKind::image_file;
    } else if (type == S_IFCHR || type == S_IFBLK) {
        row.kind = DeviceKind::mtd;
    } else if (type == S_IFREG) {
        return refuse_device(env, row, Stage::device_regular_file, EINVAL, "is a regular file, not a flash device");
    } else {
        return refuse_device(env, row, Stage::device_unusable, EINVAL,
                             type == S_IFIFO    ? "is a FIFO, not a flash device"
                             : type == S_IFSOCK ? "is a socket, not a flash device"
                                                : "is not a flash device");
    }
    row.identity = identity_of(status);
    return std::nullopt;
}

// The configuration file as a stream, closed on exec and above the
// standard streams, or nullptr with errno.
UniqueFile open_configuration(const char* path)
{
    const int fd = open_above_standard_streams(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    UniqueFile file(::fdopen(fd, "r"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace

std::optional<DeviceTable> parse_env_config(const Environment& env, std::FILE* stream, const char* name)
{
    DeviceTable table;
    std::optional<Refusal> refusal = read_device_lines(stream, table);
    if (!refusal)
        refusal = check_rows(env.flash, table);
    if (refusal) {
        if (refusal->line == 0)
            env.diagnostics.print("%s: %s\n", printable(name).c_str(), refusal->problem.c_str());
        else
            env.diagnostics.print("%s:%u: %s\n", printable(name).c_str(), refusal->line, refusal->problem.c_str());
        errno = EINVAL;
        return std::nullopt;
    }
    return table;
}

Loaded<DeviceTable> read_env_config(const Environment& env, const char* path)
{
    const UniqueFile file = open_configuration(path);
    if (!file)
        return Failure{Stage::configuration_unreadable, errno, path};
    // A directory opens as a stream whose every read fails.
    struct stat status {};
    if (::fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
        env.diagnostics.print("%s is a directory\n", printable(path).c_str());
        errno = EISDIR;
        return Failure{Stage::configuration_refused, EISDIR, path};
    }
    std::optional<DeviceTable> table = parse_env_config(env, file.get(), path);
    if (!table)
        return Failure{Stage::configuration_refused, errno, path};
    return std::move(*table);
}

Loaded<DeviceTable> read_device_table(const Environment& env)
{
    Loaded<DeviceTable> table = read_env_config(env, env.config_path.c_str());
    if (!table) {
        errno = table.failure().error;
        env.diagnostics.print_errno("Cannot parse config file");
        return table;
    }
    for (env_device& row : table->devices) {
        struct stat status {};
        if (env.flash.stat_path(row.path.c_str(), &status) != 0) {
            env.diagnostics.print_device_error("Cannot access MTD device", row.path);
            return Failure{Stage::device_missing, errno, row.path};
        }
        if (std::optional<Failure> failure = examine(env, row, status))
            return std::move(*failure);
    }
    return table;
}

} // namespace fwenv
