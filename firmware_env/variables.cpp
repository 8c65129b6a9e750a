#include "firmware_env/variables.h"

#include "firmware_env/copies.h"
#include "firmware_env/variable_changes.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <variant>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace fwenv {

namespace {

// One step of the entry walk over a variable area.
struct Entry {
    std::size_t begin;     // first byte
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
    // Without an '=' of its own a name matches the entries that begin with
    // it and an '=': one compare of the whole name each, instead of the
    // byte loop that a name holding '=' needs.
    if (name.find('=') == std::string_view::npos)
        return walk_entries(vars, [&](const Entry& entry) {
            return entry.text.size() > name.size() && entry.text[name.size()] == '=' && entry.text.starts_with(name);
        });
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

// The text of a listing, made in place in the variable area: its length,
// and whether the list ends within the area (otherwise the text holds the
// whole entries before the area runs out).
struct Listing {
    std::size_t length;
    bool terminated;
};

#if defined(__SSE2__) || defined(__ARM_NEON)
// Where the compiler has 16-byte vectors, the listing goes over the area 64
// bytes at a time instead of an entry at a time, which short entries make
// several times slower: one mask of a block's NULs tells whether the list
// ends in it, and its NULs are turned into newlines in the same pass.
// Elsewhere a byte loop would be slower than the walk, which the listing
// then uses.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// The lanes of a pass: Vector, and mask(zeros) with bit i set where lane i
// of zeros (0 or 0xFF in each lane) is set.
struct Lanes16 {
    using Vector = Bytes16;
    static std::uint64_t mask(const Vector& zeros)
    {
#if defined(__SSE2__)
        return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(zeros)));
#else
        constexpr Bytes16 lane_bits{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint64x2_t halves =
            vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(reinterpret_cast<uint8x16_t>(zeros & lane_bits))));
        return vgetq_lane_u64(halves, 0) | (vgetq_lane_u64(halves, 1) << 8);
#endif
    }
};

// The list ends at the first NUL that follows a NUL, or at a NUL at the
// very start: the entry walk's end, found from the masks.
template <typename Lanes>
Listing list_blocks(std::span<std::uint8_t> vars)
{
    using Vector = typename Lanes::Vector;
    constexpr std::size_t block_size = 64;
    constexpr std::size_t width = sizeof(Vector);
    constexpr std::size_t parts = block_size / width;
    constexpr Vector nul{};
    constexpr Vector newline = nul + '\n';
    std::uint8_t* const bytes = vars.data();
    std::uint64_t after_nul = 1; // the start counts as following a NUL
    std::size_t length = 0;
    std::size_t block = 0;
    for (; block + block_size <= vars.size(); block += block_size) {
        Vector lanes[parts];
        Vector zeros[parts];
        std::uint64_t nuls = 0;
#pragma GCC unroll 4
        for (std::size_t part = 0; part < parts; ++part) {
            std::memcpy(&lanes[part], bytes + block + width * part, width);
            zeros[part] = reinterpret_cast<Vector>(lanes[part] == nul);
            nuls |= Lanes::mask(zeros[part]) << (width * part);
        }
        if ((nuls & ((nuls << 1) | after_nul)) != 0)
            break; // the end is in this block: the bytes below take it
#pragma GCC unroll 4
        for (std::size_t part = 0; part < parts; ++part) {
            lanes[part] |= zeros[part] & newline;
            std::memcpy(bytes + block + width * part, &lanes[part], width);
        }
        if (nuls != 0)
            length = block + block_size - static_cast<std::size_t>(std::countl_zero(nuls));
        after_nul = nuls >> 63;
    }
    for (std::size_t position = block; position < vars.size(); ++position) {
        if (bytes[position] != '\0') {
            after_nul = 0;
        } else if (after_nul != 0) {
            return {position, true};
        } else {
            bytes[position] = '\n';
            after_nul = 1;
            length = position + 1;
        }
    }
    return {length, false};
}

#if defined(__x86_64__)
// Most x86-64 processors have 32-byte vectors too, which halve the work of
// a block; the pass is built for them once more and chosen when the
// processor has them. flatten puts the pass and the mask into this one
// function, whose instruction set they then use.
using Bytes32 = std::uint8_t __attribute__((vector_size(32)));

struct Lanes32 {
    using Vector = Bytes32;
    [[gnu::target("avx2")]] static std::uint64_t mask(const Vector& zeros)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(zeros)));
    }
};

[[gnu::target("avx2"), gnu::flatten]] Listing list_blocks_avx2(std::span<std::uint8_t> vars)
{
    return list_blocks<Lanes32>(vars);
}
#endif

Listing list_in_place(std::span<std::uint8_t> vars)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return list_blocks_avx2(vars);
#endif
    return list_blocks<Lanes16>(vars);
}
#else
// The entry walk, each entry's NUL turned into a newline as it goes.
Listing list_in_place(std::span<std::uint8_t> vars)
{
    std::size_t length = 0;
    const WalkStep end = walk_entries(vars, [&](const Entry& entry) {
        vars[entry.next() - 1] = '\n';
        length = entry.next();
        return false;
    });
    return {length, !std::holds_alternative<NotTerminated>(end)};
}
#endif

// Prints every entry, one per line, with one write: the list's bytes are
// the text already once each entry's NUL is a newline, so the NULs are
// turned in place (the image goes away after the listing). When the area
// runs out first, the whole entries before that point are printed.
int print_all(Diagnostics& diagnostics, std::span<std::uint8_t> vars)
{
    const Listing listing = list_in_place(vars);
    print_text({reinterpret_cast<const char*>(vars.data()), listing.length});
    if (!listing.terminated) {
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
