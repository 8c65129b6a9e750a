// The entries of a variable area and the rule that finds a variable's
// entry: what the variable operations and a batch of changes share.
//
// The area holds the list of entries, each a name=value text ended by a
// NUL; an empty entry (a NUL where the next entry would begin) ends the
// list. Bytes behind the list's end carry no meaning.
#pragma once

#include "firmware_env/flash/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fwenv {

// One change of a variable: value set, or removed when there is none.
struct VariableChange {
    std::string name;
    std::optional<std::string> value;
};

// The one name rule. A variable name is compared up to its first '=' (a
// name that holds '=' only that far), an entry by its text before its
// first '='; an entry without '=' is no variable's. A name and an entry
// match when both give the same text, so a table of names can look
// entries up by it.
std::string_view name_key(std::string_view name);
std::optional<std::string_view> entry_key(std::string_view entry);

// Whether entry's key is key, a name's key: the key holds no '=', so the
// entry's first '=' ends the same text when it lies right behind it.
inline bool has_key(std::string_view entry, std::string_view key)
{
    return entry.size() > key.size() && entry[key.size()] == '=' && entry.starts_with(key);
}

// Where the value begins in entry (just after the '=' that ends its key),
// or nothing when entry is not name's.
std::optional<std::size_t> match_env_name(std::string_view name, std::string_view entry);

// One step of the entry walk: an entry, the list's end, or an area that
// runs out before the list ends.
struct Entry {
    std::size_t begin;     // its first byte in the area
    std::string_view text; // without its NUL
    std::size_t next() const { return begin + text.size() + 1; }
};
struct ListEnd {
    std::size_t position; // the NUL of the empty entry
};
struct NotTerminated {};
using WalkStep = std::variant<Entry, ListEnd, NotTerminated>;

// Walks vars from its start until visit(entry) returns true (that entry),
// the list ends (ListEnd) or the area runs out first (NotTerminated).
// Never reads at or past the end of vars.
template <typename Visit>
WalkStep walk_entries(std::span<const std::uint8_t> vars, Visit visit)
{
    const auto* const area = reinterpret_cast<const char*>(vars.data());
    for (std::size_t position = 0; position < vars.size();) {
        if (area[position] == '\0')
            return ListEnd{position};
        const auto* nul = static_cast<const char*>(std::memchr(area + position, '\0', vars.size() - position));
        if (nul == nullptr)
            break;
        const Entry entry{position, {area + position, static_cast<std::size_t>(nul - area) - position}};
        if (visit(entry))
            return entry;
        position = entry.next();
    }
    return NotTerminated{};
}

// The first entry of name, the list's end, or NotTerminated.
WalkStep find_variable(std::span<const std::uint8_t> vars, std::string_view name);

// "## Error: environment not terminated\n": what every operation whose walk
// runs out of the area reports.
void report_not_terminated(Diagnostics& diagnostics);

// What a change whose entry does not fit reports: the overflow line, whose
// "deleted" is the traditional word although nothing is deleted, and a
// line that says so and how many bytes the entry lacks.
void report_overflow(Diagnostics& diagnostics, const std::string& name, std::size_t missing);

} // namespace fwenv
