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
        const std::size_t blank = line->find(' ');
        if (blank == 0)
            return problem("line begins with a blank instead of a variable name");
        fwenv::VariableChange change{line->substr(0, blank), std::nullopt};
        if (blank != std::string::npos)
            change.value = line->substr(blank + 1);
        std::erase_if(changes, [&](const fwenv::VariableChange& earlier) { return earlier.name == change.name; });
        changes.push_back(std::move(change));
    }
    if (std::ferror(stream))
        return source + ": read error";
    return changes;
}

} // namespace fwenv_tools
