#include "firmware_env/config.h"

#include "firmware_env/flash/descriptors.h"
#include "firmware_env/flash/flash_access.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/unique_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// exactly 32 bits, and where signed is set a '-' in front. Anything else is
// refused, never cut short or read up to its first odd character.
struct Number {
    std::uint32_t value = 0;
    bool negative = false;
    const char* problem = nullptr; // why the word is not a number
};

Number parse_number(std::string_view word, bool signed_number = false)
{
    const bool sign = !word.empty() && (word.front() == '+' || word.front() == '-');
    const bool negative = sign && signed_number && word.front() == '-';
    if (sign)
        word.remove_prefix(1);
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word.remove_prefix(2);
    const char* const not_a_number = "is not a hexadecimal number";
    if (word.empty())
        return {0, false, not_a_number};
    std::uint64_t value = 0;
    for (const char c : word) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return {0, false, not_a_number};
        // Kept from overflowing; the size is judged below.
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), std::uint64_t{UINT32_MAX} + 1);
    }
    if (sign && !negative)
        return {0, false, signed_number ? "carries a '+' sign" : "carries a sign"};
    if (value > UINT32_MAX)
        return {0, false, "does not fit in 32 bits"};
    if (negative && value == 0)
        return {0, false, "counts back no bytes from the device's end"};
    return {static_cast<std::uint32_t>(value), negative, nullptr};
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

const char* const beyond_limit = "is at or above 2^31, beyond every flash position";

// What keeps row's image and reserved range, at their offset, from being
// written: positions at or above 2^31 where positions_limited (MTD flash and
// its images), an image that does not fit in its reserved range. Nothing,
// or the problem.
std::optional<std::string> range_problem(const env_device& row, bool positions_limited)
{
    if (positions_limited && image_end(row) >= position_limit)
        return value_problem(row, "image end", image_end(row), beyond_limit);
    if (positions_limited && reserved_end(row) >= position_limit)
        return value_problem(row, "reserved range end", reserved_end(row), beyond_limit);
    // Every write of the copy erases and writes the blocks it occupies, which
    // must all lie in the range reserved for it.
    if (image_end(row) > reserved_end(row))
        return formatted("device %s: image size 0x%x at offset 0x%llx does not fit in its reserved range of 0x%llx "
                         "bytes from 0x%llx (erase-block count %u)",
                         printable(row.path).c_str(), static_cast<unsigned>(row.image_size),
                         static_cast<unsigned long long>(row.offset),
                         static_cast<unsigned long long>(reserved_end(row) - reserved_start(row)),
                         static_cast<unsigned long long>(reserved_start(row)), static_cast<unsigned>(row.sector_count));
    return std::nullopt;
}

// A piece that is neither blank nor a comment, read into row: the path,
// the offset (negative: counting back from the device's end), the image
// size and the erase-block size, then the erase-block count or a comment
// beginning with '#'. Text after the fifth field is not read: it can change
// no field. Nothing, or the problem of the line. An offset from the end is
// known, and its range checked, once the device check has the device's
// size.
std::optional<std::string> parse_device_line(std::string_view piece, env_device& row)
{
    Words words(piece);
    const std::string_view path = words.next();
    if (path.size() > max_path_length)
        return formatted("device %s: path longer than %zu characters", printable(path).c_str(), max_path_length);
    row.path = path;

    struct Field {
        const char* name;
        std::uint32_t env_device::*member; // null for the offset
    };
    static constexpr Field fields[] = {{"offset", nullptr},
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
        const bool offset = field.member == nullptr;
        const Number number = parse_number(word, offset);
        if (number.problem != nullptr)
            return word_problem(row, field.name, word, number.problem);
        if (!offset)
            row.*field.member = number.value;
        else if (number.negative)
            row.offset_from_end = number.value;
        else
            row.offset = number.value;
    }

    if (!is_power_of_two(row.sector_size))
        return value_problem(row, "erase-block size", row.sector_size, "is not a power of two");
    if (row.image_size >= position_limit)
        return value_problem(row, "image size", row.image_size, beyond_limit);
    if (row.offset_from_end)
        return std::nullopt;
    return range_problem(row, true);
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

// The problem of two copies on one device whose reserved ranges share a
// byte: writing either copy erases its whole reserved range, so each would
// destroy the other. Nothing, or the refusal of the second row.
std::optional<Refusal> overlap_problem(FlashPort& port, const env_device& first, const env_device& second)
{
    if (!(reserved_start(second) < reserved_end(first) && reserved_start(first) < reserved_end(second) &&
          same_device(port, first.path, second.path)))
        return std::nullopt;
    const std::string other_name =
        first.path == second.path ? "" : ": " + printable(first.path) + " is the same device";
    return Refusal{second.line,
                   formatted("device %s: reserved range at 0x%llx (0x%llx bytes) overlaps the one of line %u "
                             "at 0x%llx (0x%llx bytes)%s",
                             printable(second.path).c_str(), static_cast<unsigned long long>(reserved_start(second)),
                             static_cast<unsigned long long>(reserved_end(second) - reserved_start(second)), first.line,
                             static_cast<unsigned long long>(reserved_start(first)),
                             static_cast<unsigned long long>(reserved_end(first) - reserved_start(first)),
                             other_name.c_str())};
}

// What shows only once every row is known. Rows with an offset from the
// device's end are checked by the device check, once it is known.
std::optional<Refusal> check_rows(FlashPort& port, const DeviceTable& table)
{
    const std::vector<env_device>& rows = table.devices;
    // Two copies carry a flag byte after the CRC field.
    const std::uint32_t header = image_header_size(table.copies());
    for (const env_device& row : rows) {
        if (row.image_size < header)
            return Refusal{row.line, value_problem(row, "image size", row.image_size,
                                                   rows.size() == 2 ? "is smaller than the 5-byte header of two copies"
                                                                    : "is smaller than the 4-byte header")};
    }
    if (rows.size() < 2 || rows[0].offset_from_end || rows[1].offset_from_end)
        return std::nullopt;
    return overlap_problem(port, rows[0], rows[1]);
}

// What shows only once the device check has examined every row: the range
// of a row whose offset counts back from the device's end, two such copies
// on one device that overlap, two copies in one UBI volume.
std::optional<Refusal> check_examined_rows(FlashPort& port, const DeviceTable& table)
{
    const std::vector<env_device>& rows = table.devices;
    for (const env_device& row : rows) {
        // A block device is read and written at 64-bit positions.
        if (row.offset_from_end)
            if (std::optional<std::string> problem = range_problem(row, row.kind != DeviceKind::block))
                return Refusal{row.line, *problem};
    }
    if (rows.size() < 2)
        return std::nullopt;
    const env_device& first = rows[0];
    const env_device& second = rows[1];
    // A whole-volume update of either copy would wipe the other.
    if (first.kind == DeviceKind::ubi_volume && first.identity == second.identity)
        return Refusal{second.line, formatted("device %s: both copies lie in one UBI volume, and an update of the "
                                              "whole volume would wipe the other copy: give each copy a volume "
                                              "of its own",
                                              printable(second.path).c_str())};
    if (first.offset_from_end || second.offset_from_end)
        return overlap_problem(port, first, second);
    return std::nullopt;
}

// Prints a refusal of the configuration file name: its line naming the
// file, the line (where there is one) and the problem. errno EINVAL.
void print_refusal(const Environment& env, const char* name, const Refusal& refusal)
{
    if (refusal.line == 0)
        env.diagnostics.print("%s: %s\n", printable(name).c_str(), refusal.problem.c_str());
    else
        env.diagnostics.print("%s:%u: %s\n", printable(name).c_str(), refusal.line, refusal.problem.c_str());
    errno = EINVAL;
}

// A failure of the device check after its message: stage, errno and path.
Failure refuse_device(const Environment& env, const env_device& row, Stage stage, int error, const char* problem)
{
    env.diagnostics.print("%s %s\n", printable(row.path).c_str(), problem);
    errno = error;
    return {stage, error, row.path};
}

// The MTD character devices' major number, fixed by the kernel: every other
// character device may be a UBI volume.
constexpr unsigned mtd_major = 90;

// Puts row's image at offset_from_end bytes before the end of its device
// of size bytes, where the offset is given so.
std::optional<Failure> resolve_offset(const Environment& env, env_device& row)
{
    if (!row.offset_from_end)
        return std::nullopt;
    if (*row.offset_from_end > row.device_size) {
        const std::string problem =
            formatted("is %llu bytes, fewer than the offset -0x%x counts back from its end",
                      static_cast<unsigned long long>(row.device_size), static_cast<unsigned>(*row.offset_from_end));
        return refuse_device(env, row, Stage::device_unusable, EINVAL, problem.c_str());
    }
    row.offset = row.device_size - *row.offset_from_end;
    return std::nullopt;
}

// The refusal of a device of row.device_size bytes that ends before
// needed, the end of what the copy reads and writes.
Failure refuse_short_device(const Environment& env, const env_device& row, std::uint64_t needed, const char* what)
{
    const std::string problem =
        formatted("is %llu bytes; the configuration needs %llu (%s up to 0x%llx)",
                  static_cast<unsigned long long>(row.device_size), static_cast<unsigned long long>(needed), what,
                  static_cast<unsigned long long>(needed));
    return refuse_device(env, row, Stage::device_unusable, EINVAL, problem.c_str());
}

// The kind, size and place of an image file's copy.
std::optional<Failure> examine_image_file(const Environment& env, env_device& row, const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return refuse_device(env, row, Stage::device_unusable, EINVAL, "is not a regular file");
    row.kind = env.flash.image_kind();
    row.device_size = static_cast<std::uint64_t>(status.st_size);
    if (std::optional<Failure> failure = resolve_offset(env, row))
        return failure;
    // A file that is too short would fail only in the middle of a read or,
    // worse, of a write: a flash image's whole reserved range is erased and
    // written, a block device's image alone.
    if (row.kind == DeviceKind::block) {
        if (row.device_size < image_end(row))
            return refuse_short_device(env, row, image_end(row), "image end");
    } else if (!row.offset_from_end && row.device_size < reserved_end(row)) {
        return refuse_short_device(env, row, reserved_end(row), "reserved range");
    }
    return std::nullopt;
}

// The size and place of a device node's copy: a block device's size, and
// an MTD device's where the offset counts back from its end, as the
// device answers through a descriptor opened for the question alone (or as
// it answered for earlier, the row before when it names the same device);
// a UBI volume's from what sysfs tells.
std::optional<Failure> examine_node(const Environment& env, env_device& row, const env_device* earlier)
{
    if (row.kind == DeviceKind::ubi_volume) {
        // The kernel changes a static volume only as a whole, and keeps
        // what it reads of it to what the last update wrote.
        if (row.volume.is_static)
            return refuse_device(env, row, Stage::device_unusable, EINVAL,
                                 "is a static UBI volume, which is only written whole: the environment needs a "
                                 "dynamic one");
        row.device_size = row.volume.size;
        if (std::optional<Failure> failure = resolve_offset(env, row))
            return failure;
        if (row.device_size < image_end(row)) {
            const std::string problem =
                formatted("is a UBI volume of %llu bytes, too small for the image of %u bytes at offset 0x%llx",
                          static_cast<unsigned long long>(row.device_size), static_cast<unsigned>(row.image_size),
                          static_cast<unsigned long long>(row.offset));
            return refuse_device(env, row, Stage::device_unusable, EINVAL, problem.c_str());
        }
        return std::nullopt;
    }
    if (row.kind == DeviceKind::mtd && !row.offset_from_end)
        return std::nullopt;
    if (earlier != nullptr && earlier->identity == row.identity && earlier->device_size != 0) {
        row.device_size = earlier->device_size;
    } else {
        const std::optional<std::uint64_t> size = read_device_size(env.flash, env.diagnostics, row);
        if (!size)
            return Failure{Stage::device_unusable, errno, row.path};
        row.device_size = *size;
    }
    if (std::optional<Failure> failure = resolve_offset(env, row))
        return failure;
    if (row.kind == DeviceKind::block && row.device_size < image_end(row))
        return refuse_short_device(env, row, image_end(row), "image end");
    return std::nullopt;
}

// What row's path, described by status, is for the port, or why it holds
// no flash for it. Nothing is opened before this: an open of a FIFO would
// wait for a writer, and a regular file fails only at the first MTD
// request, with a message that does not name it.
// earlier: the row examined before, if any.
std::optional<Failure> examine(const Environment& env, env_device& row, const struct stat& status,
                               const env_device* earlier)
{
    const mode_t type = status.st_mode & S_IFMT;
    if (S_ISDIR(status.st_mode))
        return refuse_device(env, row, Stage::device_unusable, EISDIR, "is a directory");
    row.identity = identity_of(status);
    if (env.flash.holds_image_files())
        return examine_image_file(env, row, status);
    if (type == S_IFBLK) {
        row.kind = DeviceKind::block;
    } else if (type == S_IFCHR) {
        row.kind = DeviceKind::mtd;
        if (major(status.st_rdev) != mtd_major) {
            const int volume = env.flash.ubi_volume(row.identity, &row.volume);
            if (volume < 0) {
                env.diagnostics.print_device_error("Cannot read what sysfs tells of", row.path);
                return Failure{Stage::device_unusable, errno, row.path};
            }
            if (volume > 0)
                row.kind = DeviceKind::ubi_volume;
        }
    } else if (type == S_IFREG) {
        return refuse_device(env, row, Stage::device_regular_file, EINVAL, "is a regular file, not a flash device");
    } else {
        return refuse_device(env, row, Stage::device_unusable, EINVAL,
                             type == S_IFIFO    ? "is a FIFO, not a flash device"
                             : type == S_IFSOCK ? "is a socket, not a flash device"
                                                : "is not a flash device");
    }
    return examine_node(env, row, earlier);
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
        print_refusal(env, name, *refusal);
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
    const env_device* earlier = nullptr;
    for (env_device& row : table->devices) {
        struct stat status {};
        if (env.flash.stat_path(row.path.c_str(), &status) != 0) {
            env.diagnostics.print_device_error("Cannot access MTD device", row.path);
            return Failure{Stage::device_missing, errno, row.path};
        }
        if (std::optional<Failure> failure = examine(env, row, status, earlier))
            return std::move(*failure);
        earlier = &row;
    }
    if (const std::optional<Refusal> refusal = check_examined_rows(env.flash, *table)) {
        print_refusal(env, env.config_path.c_str(), *refusal);
        env.diagnostics.print_errno("Cannot parse config file");
        return Failure{Stage::configuration_refused, EINVAL, env.config_path};
    }
    return table;
}

} // namespace fwenv
