#include "tools/batch_file.h"

#include <sys/types.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

namespace fwenv_tools {

namespace {

// The lines of a stream, read whole by getline, which keeps NUL bytes in
// them, instead of a character at a time.
class LineReader {
public:
    explicit LineReader(std::FILE* stream) : stream_(stream) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() { std::free(buffer_); }

    // One line without its newline, or nothing at the end of the stream.
    std::optional<std::string> next()
    {
        const ssize_t length = ::getline(&buffer_, &capacity_, stream_);
        if (length < 0)
            return std::nullopt;
        std::string line(buffer_, static_cast<std::size_t>(length));
        if (line.ends_with('\n'))
            line.pop_back();
        // A file saved with CR LF line ends reads as the same file with LF.
        if (line.ends_with('\r'))
            line.pop_back();
        return line;
    }

private:
    std::FILE* stream_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

// Keeps the last change of each name, in the order of those last lines:
// one pass from the end. A tree, not a hash table: libstdc++'s hash tables
// round their sizes with floor() from the math library, and loading that
// library costs each command about 1 ms on the controller.
void keep_last_of_each_name(std::vector<fwenv::VariableChange>& changes)
{
    std::vector<bool> last(changes.size());
    {
        std::set<std::string_view> later;
        for (std::size_t i = changes.size(); i-- > 0;)
            last[i] = later.insert(changes[i].name).second;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (last[i] && kept != i)
            changes[kept] = std::move(changes[i]);
        kept += last[i] ? 1 : 0;
    }
    changes.resize(kept);
}

} // namespace

BatchResult read_batch(std::FILE* stream, const std::string& source)
{
    std::vector<fwenv::VariableChange> changes;
    unsigned number = 0;
    LineReader lines(stream);
    while (const auto line = lines.next()) {
        ++number;
        const auto problem = [&](const char* what) { return source + ":" + std::to_string(number) + ": " + what; };
        if (line->find_first_not_of(" \t") == std::string::npos || line->front() == '#')
            continue;
        // A NUL would end the entry early and leave the rest as an entry
        // of its own.
        if (line->find('\0') != std::string::npos)
            return problem("line holds a NUL byte");
        const std::size_t separator = line->find_first_of(" \t");
        if (separator == 0)
            return problem("line begins with a blank or tab instead of a variable name");
        fwenv::VariableChange change{line->substr(0, separator), std::nullopt};
        // Blanks and tabs alone after the name are no value that an editor
        // shows: such a line removes the variable, as the name alone does.
        if (separator != std::string::npos && line->find_first_not_of(" \t", separator) != std::string::npos)
            change.value = line->substr(separator + 1);
        changes.push_back(std::move(change));
    }
    if (std::ferror(stream))
        return source + ": read error";
    keep_last_of_each_name(changes);
    return changes;
}

} // namespace fwenv_tools
