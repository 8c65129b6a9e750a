#include "tests/support/sequential_changes.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace test_support {

namespace {

struct Entry {
    std::size_t begin;
    std::string_view text; // without its NUL
    std::size_t next() const { return begin + text.size() + 1; }
};

enum class Step { entry, list_end, not_terminated };

// The entry at position, the list's end, or an area that runs out first.
Step walk_step(std::span<const std::uint8_t> vars, std::size_t position, Entry& entry)
{
    if (position >= vars.size())
        return Step::not_terminated;
    if (vars[position] == '\0') {
        entry = {position, {}};
        return Step::list_end;
    }
    const auto start = vars.begin() + static_cast<std::ptrdiff_t>(position);
    const auto nul = std::find(start, vars.end(), std::uint8_t{0});
    if (nul == vars.end())
        return Step::not_terminated;
    entry = {position, {reinterpret_cast<const char*>(&*start), static_cast<std::size_t>(nul - start)}};
    return Step::entry;
}

// The first entry of name (Step::entry), else where the list ends.
Step find_variable(std::span<const std::uint8_t> vars, std::string_view name, Entry& found)
{
    for (std::size_t position = 0;;) {
        const Step step = walk_step(vars, position, found);
        if (step != Step::entry || fwenv::match_env_name(name, found.text))
            return step;
        position = found.next();
    }
}

std::optional<std::size_t> find_list_end(std::span<const std::uint8_t> vars, std::size_t position)
{
    for (Entry entry;;) {
        const Step step = walk_step(vars, position, entry);
        if (step == Step::list_end)
            return entry.begin;
        if (step == Step::not_terminated)
            return std::nullopt;
        position = entry.next();
    }
}

bool refuse_not_terminated(fwenv::Diagnostics& diagnostics)
{
    diagnostics.print("## Error: environment not terminated\n");
    errno = EINVAL;
    return false;
}

bool apply_change(fwenv::Diagnostics& diagnostics, std::span<std::uint8_t> vars, const fwenv::VariableChange& change)
{
    Entry entry;
    const Step found = find_variable(vars, change.name, entry);
    if (found == Step::not_terminated)
        return refuse_not_terminated(diagnostics);
    if (found == Step::entry) {
        if (entry.text.starts_with("serial#=")) {
            diagnostics.print("Can't overwrite \"%s\"\n", change.name.c_str());
            errno = EROFS;
            return false;
        }
        const std::optional<std::size_t> list_end = find_list_end(vars, entry.next());
        if (!list_end)
            return refuse_not_terminated(diagnostics);
        const std::size_t moved = *list_end - entry.next();
        std::copy_n(vars.begin() + static_cast<std::ptrdiff_t>(entry.next()), moved,
                    vars.begin() + static_cast<std::ptrdiff_t>(entry.begin));
        vars[entry.begin + moved] = '\0';
        if (moved == 0)
            vars[entry.begin + 1] = '\0';
    }
    if (!change.value)
        return true;
    const std::optional<std::size_t> start = find_list_end(vars, 0);
    if (!start)
        return refuse_not_terminated(diagnostics);
    const std::size_t needed = change.name.size() + 1 + change.value->size() + 2;
    if (vars.size() - *start < needed) {
        diagnostics.print("Error: environment overflow, \"%s\" deleted\n", change.name.c_str());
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
                        std::span<const fwenv::VariableChange> changes)
{
    return std::all_of(changes.begin(), changes.end(),
                       [&](const fwenv::VariableChange& change) { return apply_change(diagnostics, vars, change); });
}

} // namespace test_support
