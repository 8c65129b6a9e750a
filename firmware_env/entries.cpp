#include "firmware_env/entries.h"

namespace fwenv {

std::string_view name_key(std::string_view name)
{
    return name.substr(0, name.find('='));
}

std::optional<std::string_view> entry_key(std::string_view entry)
{
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return entry.substr(0, equals);
}

std::optional<std::size_t> match_env_name(std::string_view name, std::string_view entry)
{
    // The key holds no '=': the entry's first '=' ends the same text when
    // it lies right behind it.
    const std::string_view key = name_key(name);
    if (entry.size() > key.size() && entry[key.size()] == '=' && entry.starts_with(key))
        return key.size() + 1;
    return std::nullopt;
}

WalkStep find_variable(std::span<const std::uint8_t> vars, std::string_view name)
{
    return walk_entries(vars, [&](const Entry& entry) { return match_env_name(name, entry.text).has_value(); });
}

void report_not_terminated(Diagnostics& diagnostics)
{
    diagnostics.print("## Error: environment not terminated\n");
}

} // namespace fwenv
