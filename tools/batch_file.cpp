#include "tools/batch_file.h"

#include "firmware_env/unique_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace fwenv_tools {

namespace {

// What Windows editors put in front of a UTF-8 file.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

constexpr const char* blanks = " \t";

// The lines or NUL-ended entries of a stream, read whole by getdelim,
// which keeps NUL bytes in a line, instead of a character at a time.
class EntryReader {
public:
    EntryReader(std::FILE* stream, BatchForm form) : stream_(stream), form_(form) {}
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader() { std::free(buffer_); }

    // One line without its newline (or entry without its NUL), or nothing
    // at the end of the stream (or at a read error, which leaves its errno).
    std::optional<std::string> next()
    {
        const char end = form_ == BatchForm::lines ? '\n' : '\0';
        const ssize_t length = ::getdelim(&buffer_, &capacity_, end, stream_);
        if (length < 0)
            return std::nullopt;
        std::string entry(buffer_, static_cast<std::size_t>(length));
        if (entry.ends_with(end))
            entry.pop_back();
        // A file saved with CR LF line ends reads as the same file with LF.
        if (form_ == BatchForm::lines && entry.ends_with('\r'))
            entry.pop_back();
        return entry;
    }

private:
    std::FILE* stream_;
    BatchForm form_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

// How the tools' own messages begin. A listing saved with its standard
// error (2>&1) holds them among the variables, and read back they would
// set variables named "Warning:" or "fw_printenv:", or with -0 glue the
// message to the name of the entry after it.
constexpr std::string_view message_starts[] = {"Warning: ", "## Error", "fw_printenv:", "fw_setenv:"};

const char* const message_problem =
    "this is a message of fw_printenv, not a variable: save with 2>/dev/null or without 2>&1";

bool is_message(std::string_view entry)
{
    return std::ranges::any_of(message_starts, [&](std::string_view start) { return entry.starts_with(start); });
}

// The line a shell habit meant, name=value, for a change in the blank form
// that a shell user writes: "NAME = VALUE" (the value begins with '=' and
// a blank) or "export NAME=VALUE". Nothing when the change is no such line.
std::optional<std::string> shell_habit(const fwenv::VariableChange& change)
{
    if (!change.value)
        return std::nullopt;
    const std::string& value = *change.value;
    if (value.size() >= 2 && value[0] == '=' && (value[1] == ' ' || value[1] == '\t')) {
        const std::size_t meant = value.find_first_not_of(blanks, 1);
        return change.name + "=" + (meant == std::string::npos ? "" : value.substr(meant));
    }
    const std::size_t word = value.find_first_not_of(blanks);
    if (change.name == "export" && word != std::string::npos &&
        value.find('=', word) < value.find_first_of(blanks, word))
        return value.substr(word);
    return std::nullopt;
}

// The change of a line that is neither blank nor a comment, or the problem.
std::variant<fwenv::VariableChange, std::string> change_of(const std::string& line)
{
    // A NUL would end the entry early and leave the rest as an entry
    // of its own.
    if (line.find('\0') != std::string::npos)
        return "line holds a NUL byte";
    const std::size_t separator = line.find_first_of(blanks);
    const std::size_t equals = line.find('=');
    // The listing's form: names never hold '=', so one in the first word
    // ends the name. An empty name ("=value") is the store's to refuse.
    if (equals < separator)
        return fwenv::VariableChange{line.substr(0, equals), line.substr(equals + 1)};
    if (separator == 0)
        return "line begins with a blank or tab instead of a variable name";
    fwenv::VariableChange change{line.substr(0, separator), std::nullopt};
    // Blanks and tabs alone after the name are no value that an editor
    // shows: such a line removes the variable, as the name alone does.
    if (separator != std::string::npos && line.find_first_not_of(blanks, separator) != std::string::npos)
        change.value = line.substr(separator + 1);
    if (const std::optional<std::string> meant = shell_habit(change))
        return "\"" + fwenv::printable(line) + "\" would set \"" + fwenv::printable(change.name) + "\" to \"" +
               fwenv::printable(*change.value) + "\"; the form meant is " + fwenv::printable(*meant);
    return change;
}

// The change of a NUL-ended entry, which is never blank, or the problem.
// Only a message glued to its front is refused: names may hold blanks and
// begin with '#' in this form.
std::variant<fwenv::VariableChange, std::string> change_of_entry(const std::string& entry)
{
    if (is_message(entry))
        return message_problem;
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos)
        return fwenv::VariableChange{entry, std::nullopt};
    return fwenv::VariableChange{entry.substr(0, equals), entry.substr(equals + 1)};
}

// Why "name=value" in form would not set the variable back as it is, or
// null when it would.
const char* why_not_carried(std::string_view name, std::string_view value, BatchForm form)
{
    if (name.empty())
        return "its name is empty";
    if (form == BatchForm::nul_ended)
        return nullptr;
    if (name.starts_with('#'))
        return "its name begins with '#'";
    if (name.starts_with(byte_order_mark))
        return "its name begins with a byte-order mark";
    static constexpr struct {
        char byte;
        const char* reason;
    } name_bytes[] = {{' ', "its name holds a blank"},
                      {'\t', "its name holds a tab"},
                      {'\n', "its name holds a newline"},
                      {'\r', "its name holds a CR"}};
    for (const auto& [byte, reason] : name_bytes)
        if (name.find(byte) != std::string_view::npos)
            return reason;
    if (value.find('\n') != std::string_view::npos)
        return "its value holds a newline";
    if (value.ends_with('\r'))
        return "its value ends in a CR";
    return nullptr;
}

} // namespace

std::string Batch::place(std::size_t change) const
{
    return source + ":" + std::to_string(lines[change]);
}

BatchResult read_batch(std::FILE* stream, const std::string& source, BatchForm form)
{
    Batch batch{source, {}, {}};
    unsigned number = 0;
    EntryReader entries(stream, form);
    while (auto entry = entries.next()) {
        ++number;
        if (form == BatchForm::nul_ended) {
            if (entry->empty())
                continue;
        } else {
            if (number == 1 && entry->starts_with(byte_order_mark))
                entry->erase(0, byte_order_mark.size());
            // "## Error" too, which would pass for a comment: the file is
            // a listing saved with its messages, whatever else it holds.
            if (is_message(*entry))
                return source + ":" + std::to_string(number) + ": " + message_problem;
            if (entry->find_first_not_of(blanks) == std::string::npos || entry->front() == '#')
                continue;
        }
        auto change = form == BatchForm::nul_ended ? change_of_entry(*entry) : change_of(*entry);
        if (const auto* problem = std::get_if<std::string>(&change))
            return source + ":" + std::to_string(number) + ": " + *problem;
        batch.changes.push_back(std::move(std::get<fwenv::VariableChange>(change)));
        batch.lines.push_back(number);
    }
    if (std::ferror(stream))
        return source + ": read error: " + std::strerror(errno);
    return batch;
}

BatchResult read_batch_file(const std::string& source, BatchForm form)
{
    const std::string shown = fwenv::printable(source);
    fwenv::UniqueFile opened;
    std::FILE* stream = stdin;
    if (source != "-") {
        opened.reset(std::fopen(source.c_str(), "re"));
        if (!opened)
            return shown + ": " + std::strerror(errno);
        stream = opened.get();
    }
    // A directory opens, and fails only at the first read.
    struct stat status {};
    if (::fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode))
        return shown + ": is a directory";
    return read_batch(stream, shown, form);
}

bool ListingForBatch::keep(std::string_view entry)
{
    const char* const as = form_ == BatchForm::lines ? " as a line" : "";
    const std::optional<std::string_view> name = fwenv::entry_key(entry);
    if (!name) {
        std::fprintf(stderr,
                     "%s: cannot save the entry \"%s\"%s: it holds no '=' and is no variable; it is not listed\n",
                     tool_name_, fwenv::printable(entry).c_str(), as);
        reported_ = true;
        return false;
    }
    const auto [listed, first] = names_.try_emplace(*name, false);
    const char* reason = why_not_carried(*name, entry.substr(name->size() + 1), form_);
    // Read back, it would be taken for a message saved with 2>&1.
    if (reason == nullptr && is_message(entry))
        reason = "it begins as a message of the tools does";
    if (reason != nullptr) {
        const std::string shown = fwenv::printable(*name);
        std::fprintf(stderr, "%s: cannot save \"%s\"%s: %s; it is not listed, %s -n '%s' prints it\n", tool_name_,
                     shown.c_str(), as, reason, tool_name_, shown.c_str());
        reported_ = true;
        return false;
    }
    if (!first && !listed->second) {
        std::fprintf(stderr,
                     "%s: cannot save \"%s\" exactly: it has more than one entry, each listed; a restore "
                     "where it has fewer makes the value of its last entry the one in use\n",
                     tool_name_, fwenv::printable(*name).c_str());
        listed->second = true;
        reported_ = true;
    }
    return true;
}

} // namespace fwenv_tools
