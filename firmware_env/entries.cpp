/*
 * Applies the name rule by reducing a name to its key and comparing entries with that key, for one
 * entry or over a walk of the whole area, and words the two errors callers report.
 */
#include "firmware_env/entries.h"

namespace fwenv {

std::string_view name_key(std::string_view name)
{
    // Without '=' find gives npos, and substr then keeps the whole name.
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
    const std::string_view key = name_key(name);
    if (!has_key(entry, key))
        return std::nullopt;
    // Skips the key and its '=': for name "a=b" and entry "a=c" the key is "a" and the value
    // begins at 2.
    return key.size() + 1;
}

WalkStep find_variable(std::span<const std::uint8_t> vars, std::string_view name)
{
    // The name's key once for the whole walk.
    const std::string_view key = name_key(name);
    return walk_entries(vars, [&](const Entry& entry) { return has_key(entry.text, key); });
}

void report_not_terminated(Diagnostics& diagnostics)
{
    diagnostics.print("## Error: environment not terminated\n");
}

void report_overflow(Diagnostics& diagnostics, const std::string& name, std::size_t missing)
{
    diagnostics.print("Error: environment overflow, \"%s\" deleted\n", printable(name).c_str());
    diagnostics.print("Nothing was written: the entry of \"%s\" needs %zu byte%s more than are free\n",
                      printable(name).c_str(), missing, missing == 1 ? "" : "s");
}

} // namespace fwenv
