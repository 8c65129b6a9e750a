#include "firmware_env/variables.h"

#include "firmware_env/copies.h"
#include "firmware_env/variable_changes.h"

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

// Walks from the start until visit(entry) returns true (the entry found) or
// the list ends (ListEnd).
template <typename Visit>
WalkStep walk_entries(std::span<const std::uint8_t> vars, Visit visit)
{
    for (std::size_t position = 0;;) {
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
    return walk_entries(vars, [&](const Entry& entry) { return match_env_name(name, entry.text).has_value(); });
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

#if defined(__SSE2__) || defined(__ARM_NEON)
// Where the compiler has 16-byte vectors, the listing finds the list's end
// and turns the NULs into newlines 16 bytes at a time instead of an entry
// at a time, which short entries make several times slower. Elsewhere a
// byte loop would be slower than the walk, which the listing then uses.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const std::uint8_t* bytes)
{
    Bytes16 loaded;
    std::memcpy(&loaded, bytes, sizeof loaded);
    return loaded;
}

bool any_set(Bytes16 lanes)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The position of the list's closing NUL (the list ends at the first of
// two NULs in a row, or at a NUL at the very start), or nothing when the
// area holds no such place: the entry walk's end, found in bulk.
std::optional<std::size_t> list_end_in_bulk(std::span<const std::uint8_t> vars)
{
    const std::uint8_t* bytes = vars.data();
    const std::size_t size = vars.size();
    if (size == 0)
        return std::nullopt;
    if (bytes[0] == '\0')
        return 0;
    constexpr Bytes16 nul{};
    std::size_t block = 0;
    // Blocks of 64 bytes while none of them and the byte behind it holds
    // two NULs in a row: (b[i] | b[i + 1]) is 0 only there.
    for (; block + 65 <= size; block += 64) {
        const std::uint8_t* at = bytes + block;
        const Bytes16 pairs = reinterpret_cast<Bytes16>((load16(at) | load16(at + 1)) == nul) |
                              reinterpret_cast<Bytes16>((load16(at + 16) | load16(at + 17)) == nul) |
                              reinterpret_cast<Bytes16>((load16(at + 32) | load16(at + 33)) == nul) |
                              reinterpret_cast<Bytes16>((load16(at + 48) | load16(at + 49)) == nul);
        if (any_set(pairs))
            break;
    }
    for (std::size_t position = block; position + 1 < size; ++position) {
        if ((bytes[position] | bytes[position + 1]) == 0)
            return position + 1;
    }
    return std::nullopt;
}

void nuls_to_newlines(std::span<std::uint8_t> text)
{
    constexpr Bytes16 nul{};
    constexpr Bytes16 newline = nul + '\n';
    std::size_t position = 0;
    for (; position + 16 <= text.size(); position += 16) {
        Bytes16 lanes = load16(text.data() + position);
        lanes |= reinterpret_cast<Bytes16>(lanes == nul) & newline;
        std::memcpy(text.data() + position, &lanes, sizeof lanes);
    }
    for (; position < text.size(); ++position) {
        if (text[position] == '\0')
            text[position] = '\n';
    }
}
#endif

// Prints every entry, one per line, with one write: the list's bytes are
// the text already once each entry's NUL is a newline, so the NULs are
// turned in place (the image goes away after the listing). When the area
// runs out first, the whole entries before that point are printed.
int print_all(Diagnostics& diagnostics, std::span<std::uint8_t> vars)
{
#if defined(__SSE2__) || defined(__ARM_NEON)
    if (const std::optional<std::size_t> end = list_end_in_bulk(vars)) {
        nuls_to_newlines(vars.first(*end));
        print_text({reinterpret_cast<const char*>(vars.data()), *end});
        return 0;
    }
#endif
    std::size_t printed = 0;
    const WalkStep end = walk_entries(vars, [&](const Entry& entry) {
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

// A name that no entry can stand for: the list would read an empty name's
// entry as "=value", and "a=b" set to c as the variable a with the value
// b=c. Prints why and sets errno when it is one.
bool refuse_name(Diagnostics& diagnostics, const std::string& name)
{
    if (name.empty())
        diagnostics.print("Error: empty variable name\n");
    else if (name.find('=') != std::string::npos)
        diagnostics.print("Error: variable name \"%s\" must not contain '='\n", name.c_str());
    else
        return false;
    errno = EINVAL;
    return true;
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
    for (const VariableChange& change : changes)
        if (refuse_name(env.diagnostics, change.name))
            return -1;
    auto change_in_progress = load_for_change(env);
    if (!change_in_progress)
        return -1;
    EnvImage& image = change_in_progress->image;
    if (!apply_changes(env.diagnostics, image.vars(), changes))
        return -1;
    image.seal();
    if (write_environment(env, image) != 0) {
        env.diagnostics.print("Error: can't write fw_env to flash\n");
        return -1;
    }
    return 0;
}

} // namespace fwenv
