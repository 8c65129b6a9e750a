#include "firmware_env/variables.h"

#include "firmware_env/copies.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

namespace fwenv {

namespace {

// One step of the entry walk over a variable area.
struct Entry {
    std::size_t begin;   // first byte
    std::string_view text; // without its NUL
    std::size_t next() const { return begin + text.size() + 1; }
};
struct ListEnd {
    std::size_t position; // the NUL of the empty entry
};
struct NotTerminated {};
using WalkStep = std::variant<Entry, ListEnd, NotTerminated>;

// The entry at position, the list's end, or an area that runs out first.
// Never reads at or past the end of vars.
WalkStep walk_step(std::span<const std::uint8_t> vars, std::size_t position)
{
    if (position >= vars.size())
        return NotTerminated{};
    if (vars[position] == '\0')
        return ListEnd{position};
    const auto* start = reinterpret_cast<const char*>(vars.data() + position);
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', vars.size() - position));
    if (nul == nullptr)
        return NotTerminated{};
    return Entry{position, {start, static_cast<std::size_t>(nul - start)}};
}

// Walks from position until visit(entry) returns true (the entry found) or
// the list ends (ListEnd).
template <typename Visit>
WalkStep walk_entries(std::span<const std::uint8_t> vars, std::size_t position, Visit visit)
{
    for (;;) {
        WalkStep step = walk_step(vars, position);
        const auto* entry = std::get_if<Entry>(&step);
        if (entry == nullptr || visit(*entry))
            return step;
        position = entry->next();
    }
}

// The first entry of name, the list's end, or NotTerminated.
WalkStep find_variable(std::span<const std::uint8_t> vars, std::string_view name)
{
    return walk_entries(vars, 0, [&](const Entry& entry) { return match_env_name(name, entry.text).has_value(); });
}

// The end of the list from position on, or nothing when it is not terminated.
std::optional<ListEnd> find_list_end(std::span<const std::uint8_t> vars, std::size_t position)
{
    const WalkStep end = walk_entries(vars, position, [](const Entry&) { return false; });
    if (const auto* list_end = std::get_if<ListEnd>(&end))
        return *list_end;
    return std::nullopt;
}

void report_not_terminated(Diagnostics& diagnostics)
{
    diagnostics.print("## Error: environment not terminated\n");
}

void print_text(std::string_view text)
{
    // An empty view may carry no pointer at all, which fwrite must not get.
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stdout);
}

// Prints every entry, one per line, with one write: the list's bytes are
// the text already once each entry's NUL is a newline, so the NULs are
// turned in place (the image goes away after the listing). When the area
// runs out first, the whole entries before that point are printed.
int print_all(Diagnostics& diagnostics, std::span<std::uint8_t> vars)
{
    std::size_t printed = 0;
    const WalkStep end = walk_entries(vars, 0, [&](const Entry& entry) {
        vars[entry.next() - 1] = '\n';
        printed = entry.next();
        return false;
    });
    print_text({reinterpret_cast<const char*>(vars.data()), printed});
    if (std::holds_alternative<NotTerminated>(end)) {
        report_not_terminated(diagnostics);
        return -1;
    }
    return 0;
}

int print_named(Diagnostics& diagnostics, std::span<const std::uint8_t> vars, std::span<const std::string_view> names,
                PrintForm form)
{
    int result = 0;
    std::string line;
    for (const std::string_view name : names) {
        const WalkStep found = find_variable(vars, name);
        if (const auto* entry = std::get_if<Entry>(&found)) {
            const std::string_view value = entry->text.substr(*match_env_name(name, entry->text));
            line.clear();
            if (form == PrintForm::entries)
                line.append(name).push_back('=');
            line.append(value).push_back('\n');
            print_text(line);
        } else if (std::holds_alternative<ListEnd>(found)) {
            diagnostics.print("## Error: \"%.*s\" not defined\n", static_cast<int>(name.size()), name.data());
            result = -1;
        } else {
            report_not_terminated(diagnostics);
            return -1;
        }
    }
    return result;
}

// Removes entry from the list by moving the entries behind it down. Fails
// (nothing changed) when the list behind it is not terminated.
bool remove_entry(std::span<std::uint8_t> vars, const Entry& entry)
{
    const std::optional<ListEnd> list_end = find_list_end(vars, entry.next());
    if (!list_end)
        return false;
    const std::size_t moved = list_end->position - entry.next();
    std::copy_n(vars.begin() + static_cast<std::ptrdiff_t>(entry.next()), moved,
                vars.begin() + static_cast<std::ptrdiff_t>(entry.begin));
    vars[entry.begin + moved] = '\0';
    // A last entry gets a second NUL over its second byte; an entry found
    // by name holds at least its '=', so that byte is still its own.
    if (moved == 0)
        vars[entry.begin + 1] = '\0';
    return true;
}

enum class ChangeResult { applied, refused };

// An area that runs out before its list ends is refused as EINVAL.
ChangeResult refuse_not_terminated(Diagnostics& diagnostics)
{
    report_not_terminated(diagnostics);
    errno = EINVAL;
    return ChangeResult::refused;
}

// The one variable that can be set once and never changed or removed.
constexpr std::string_view protected_prefix = "serial#=";

// Applies one change to the loaded image with fw_setenv's rules, printing
// the refusal's message and setting errno where fw_setenv sets it.
ChangeResult apply_change(Diagnostics& diagnostics, std::span<std::uint8_t> vars, const VariableChange& change)
{
    const WalkStep found = find_variable(vars, change.name);
    if (std::holds_alternative<NotTerminated>(found))
        return refuse_not_terminated(diagnostics);
    if (const auto* entry = std::get_if<Entry>(&found)) {
        // The entry decides, not the spelling of the name: "serial#=" finds
        // serial#'s entry too and must not remove it.
        if (entry->text.starts_with(protected_prefix)) {
            diagnostics.print("Can't overwrite \"%s\"\n", change.name.c_str());
            errno = EROFS;
            return ChangeResult::refused;
        }
        if (!remove_entry(vars, *entry))
            return refuse_not_terminated(diagnostics);
    }
    if (!change.value)
        return ChangeResult::applied;

    // Append where the walk finds the list's end, where every walk sees it.
    const std::optional<ListEnd> list_end = find_list_end(vars, 0);
    if (!list_end)
        return refuse_not_terminated(diagnostics);
    const std::size_t start = list_end->position;
    // name=value, its NUL and the list's closing NUL.
    const std::size_t needed = change.name.size() + 1 + change.value->size() + 2;
    if (vars.size() - start < needed) {
        diagnostics.print("Error: environment overflow, \"%s\" deleted\n", change.name.c_str());
        return ChangeResult::refused;
    }
    auto out = vars.begin() + static_cast<std::ptrdiff_t>(start);
    out = std::copy(change.name.begin(), change.name.end(), out);
    *out++ = '=';
    out = std::copy(change.value->begin(), change.value->end(), out);
    *out++ = '\0';
    *out = '\0';
    return ChangeResult::applied;
}

} // namespace

std::optional<std::size_t> match_env_name(std::string_view name, std::string_view entry)
{
    for (std::size_t i = 0;; ++i) {
        if (i == name.size())
            return i < entry.size() && entry[i] == '=' ? std::optional<std::size_t>(i + 1) : std::nullopt;
        if (i == entry.size() || name[i] != entry[i])
            return std::nullopt;
        if (name[i] == '=')
            return i + 1;
    }
}

std::optional<std::string> get_variable(Environment& env, std::string_view name)
{
    const auto image = load_environment(env);
    if (!image)
        return std::nullopt;
    const WalkStep found = find_variable(image->vars(), name);
    if (const auto* entry = std::get_if<Entry>(&found))
        return std::string(entry->text.substr(*match_env_name(name, entry->text)));
    if (std::holds_alternative<NotTerminated>(found))
        report_not_terminated(env.diagnostics);
    return std::nullopt;
}

int print_variables(Environment& env, std::span<const std::string_view> names, PrintForm form)
{
    auto image = load_environment(env);
    if (!image)
        return -1;
    if (form == PrintForm::value_only && names.size() != 1) {
        env.diagnostics.print("## Error: `-n' option requires exactly one argument\n");
        return -1;
    }
    if (names.empty())
        return print_all(env.diagnostics, image->vars());
    return print_named(env.diagnostics, image->vars(), names, form);
}

int set_variables(Environment& env, std::span<const VariableChange> changes)
{
    if (changes.empty())
        return 0;
    auto image = load_environment(env);
    if (!image)
        return -1;
    for (const VariableChange& change : changes) {
        if (apply_change(env.diagnostics, image->vars(), change) == ChangeResult::refused)
            return -1;
    }
    image->seal();
    if (write_environment(env, *image) != 0) {
        env.diagnostics.print("Error: can't write fw_env to flash\n");
        return -1;
    }
    return 0;
}

} // namespace fwenv
