#include "tools/batch_file.h"

#include <optional>

namespace fwenv_tools {

namespace {

// One line without its newline, or nothing at the end of the stream.
std::optional<std::string> next_line(std::FILE* stream)
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    // A file saved with CR LF line ends reads as the same file with LF.
    if (line.ends_with('\r'))
        line.pop_back();
    return line;
}

} // namespace

BatchResult read_batch(std::FILE* stream, const std::string& source)
{
    std::vector<fwenv::VariableChange> changes;
    unsigned number = 0;
    while (const auto line = next_line(stream)) {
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
        std::erase_if(changes, [&](const fwenv::VariableChange& earlier) { return earlier.name == change.name; });
        changes.push_back(std::move(change));
    }
    if (std::ferror(stream))
        return source + ": read error";
    return changes;
}

} // namespace fwenv_tools
