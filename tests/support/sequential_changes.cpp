/*
 * Edits the variable area in place, finishing one change before the next begins, so each change
 * sees the list its predecessors left. Setting an existing variable is a removal followed by an
 * append, which moves it to the end of the list. An area without a closing empty entry is refused
 * with EINVAL.
 */
#include "tests/support/sequential_changes.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <variant>

namespace test_support {

namespace {

// Where the list ends, or nothing when the area runs out first.
std::optional<std::size_t> find_list_end(std::span<const std::uint8_t> vars)
{
    // The callback turns every entry down, so the walk stops only at the list's end or where the
    // area runs out.
    const fwenv::WalkStep end = fwenv::walk_entries(vars, [](const fwenv::Entry&) { return false; });
    if (const auto* list_end = std::get_if<fwenv::ListEnd>(&end))
        return list_end->position;
    return std::nullopt;
}

bool refuse_not_terminated(fwenv::Diagnostics& diagnostics)
{
    fwenv::report_not_terminated(diagnostics);
    errno = EINVAL;
    return false;
}

bool apply_change(fwenv::Diagnostics& diagnostics, std::span<std::uint8_t> vars, const fwenv::VariableChange& change)
{
    const fwenv::WalkStep found = fwenv::find_variable(vars, change.name);
    if (std::holds_alternative<fwenv::NotTerminated>(found))
        return refuse_not_terminated(diagnostics);
    if (const auto* entry = std::get_if<fwenv::Entry>(&found)) {
        // serial# may be set to the value it holds, which changes nothing.
        if (entry->text.starts_with("serial#=") && !(change.value && entry->text.substr(8) == *change.value)) {
            diagnostics.print("Can't overwrite \"%s\"\n", change.name.c_str());
            errno = EROFS;
            return false;
        }
        const std::optional<std::size_t> list_end = find_list_end(vars);
        if (!list_end)
            return refuse_not_terminated(diagnostics);
        // For "a=1" and "bc=2" the closing NUL lies at 9. Removing "a" moves the five bytes from 4
        // up to 9 down to 0, and the new closing NUL goes to 5.
        const std::size_t moved = *list_end - entry->next();
        std::copy_n(vars.begin() + static_cast<std::ptrdiff_t>(entry->next()), moved,
                    vars.begin() + static_cast<std::ptrdiff_t>(entry->begin));
        vars[entry->begin + moved] = '\0';
        // When the last entry goes, nothing moves and a second NUL is written. It falls inside the
        // removed entry's own bytes, so it cannot leave the area.
        if (moved == 0)
            vars[entry->begin + 1] = '\0';
    }
    // No value means removal only; removing a variable that is not there succeeds and changes
    // nothing.
    if (!change.value)
        return true;
    // Searched again because a removal has moved the end.
    const std::optional<std::size_t> start = find_list_end(vars);
    if (!start)
        return refuse_not_terminated(diagnostics);
    // The new entry takes the place of the list's closing NUL.
    const std::size_t needed = change.name.size() + 1 + change.value->size() + 2;
    // Setting a to "12" needs 1 + 1 + 2 + 2 = 6 bytes. With the list's end at 6 in an area of 10,
    // four are left and the overflow reported is 2.
    if (vars.size() - *start < needed) {
        fwenv::report_overflow(diagnostics, change.name, needed - (vars.size() - *start));
        return false;
    }
    auto out = vars.begin() + static_cast<std::ptrdiff_t>(*start);
    out = std::copy(change.name.begin(), change.name.end(), out);
    *out++ = '=';
    out = std::copy(change.value->begin(), change.value->end(), out);
    *out++ = '\0';
    *out = '\0';
    return true;
}

} // namespace

bool apply_sequentially(fwenv::Diagnostics& diagnostics, std::span<std::uint8_t> vars,
                        std::span<const fwenv::VariableChange> changes, std::size_t* refused)
{
    for (std::size_t index = 0; index < changes.size(); ++index) {
        if (!apply_change(diagnostics, vars, changes[index])) {
            if (refused != nullptr)
                *refused = index;
            return false;
        }
    }
    return true;
}

} // namespace test_support
