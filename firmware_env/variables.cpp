#include "firmware_env/variables.h"

#include "firmware_env/copies.h"
#include "firmware_env/default_environment.h"
#include "firmware_env/variable_changes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace fwenv {

namespace {

// Writes text to standard output; false when it does not take all of it.
bool print_text(std::string_view text)
{
    // An empty view may carry no pointer at all, which fwrite must not get.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Prints every entry that keep keeps (all without it), each followed by
// terminator: the list's bytes are the text once each entry's NUL is the
// terminator, so each is turned in place as the walk hands its entry over,
// past that NUL already (the image goes away after the listing), and each
// run of kept entries is one write. When the area runs out first, the
// whole entries before that point are printed.
int print_all(Diagnostics& diagnostics, std::span<std::uint8_t> vars, const ListingFilter& keep, char terminator)
{
    const auto* const area = reinterpret_cast<const char*>(vars.data());
    std::size_t run_begin = 0;
    std::size_t run_end = 0;
    bool written = true;
    const WalkStep end = walk_entries(vars, [&](const Entry& entry) {
        if (keep && !keep(entry.text)) {
            written = written && print_text({area + run_begin, run_end - run_begin});
            run_begin = run_end = entry.next();
            return false;
        }
        run_end = entry.next();
        vars[run_end - 1] = static_cast<std::uint8_t>(terminator);
        return false;
    });
    written = written && print_text({area + run_begin, run_end - run_begin});
    if (std::holds_alternative<NotTerminated>(end)) {
        report_not_terminated(diagnostics);
        return -1;
    }
    return written ? 0 : -1;
}

int print_named(Diagnostics& diagnostics, std::span<const std::uint8_t> vars, std::span<const std::string_view> names,
                PrintForm form, char terminator)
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
            line.append(value).push_back(terminator);
            if (!print_text(line))
                return -1;
        } else if (std::holds_alternative<ListEnd>(found)) {
            diagnostics.print("## Error: \"%s\" not defined\n", printable(name).c_str());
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
        diagnostics.print("Error: variable name \"%s\" must not contain '='\n", printable(name).c_str());
    else
        return false;
    errno = EINVAL;
    return true;
}

// The list of vars through its closing NUL, or nothing when the area runs
// out first.
std::optional<std::span<const std::uint8_t>> list_of(std::span<const std::uint8_t> vars)
{
    const WalkStep end = walk_entries(vars, [](const Entry& /*entry*/) { return false; });
    if (const auto* list_end = std::get_if<ListEnd>(&end))
        return vars.first(list_end->position + 1);
    return std::nullopt;
}

// The changes that set serial# and ethaddr on another base as vars holds
// them, the first entry of each in list order (ethaddr only when none of
// changes names it), followed by changes; nothing, after the message and
// with errno EINVAL, when the list runs out of the area.
std::optional<std::vector<VariableChange>> kept_then(Diagnostics& diagnostics, std::span<const std::uint8_t> vars,
                                                     std::span<const VariableChange> changes)
{
    const bool ethaddr_named =
        std::ranges::any_of(changes, [](const VariableChange& change) { return change.name == "ethaddr"; });
    std::vector<VariableChange> kept;
    const WalkStep end = walk_entries(vars, [&](const Entry& entry) {
        const std::optional<std::string_view> key = entry_key(entry.text);
        const bool kept_name = key && (*key == "serial#" || (*key == "ethaddr" && !ethaddr_named));
        if (kept_name && std::ranges::none_of(kept, [&](const VariableChange& change) { return change.name == *key; }))
            kept.push_back({std::string(*key), std::string(entry.text.substr(key->size() + 1))});
        return false;
    });
    if (std::holds_alternative<NotTerminated>(end)) {
        report_not_terminated(diagnostics);
        errno = EINVAL;
        return std::nullopt;
    }
    kept.insert(kept.end(), changes.begin(), changes.end());
    return kept;
}

} // namespace

std::optional<std::string> get_variable(const Environment& env, std::string_view name)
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

OperationResult print_variables(const Environment& env, std::span<const std::string_view> names, PrintForm form,
                                const ListingFilter& keep, char terminator)
{
    bool mismatched = false;
    auto image = load_environment(env, &mismatched);
    if (!image)
        return {-1, image.failure()};
    if (form == PrintForm::value_only && names.size() != 1) {
        env.diagnostics.print("## Error: `-n' option requires exactly one argument\n");
        return {-1, std::nullopt, mismatched};
    }
    int result = names.empty() ? print_all(env.diagnostics, image->vars(), keep, terminator)
                               : print_named(env.diagnostics, image->vars(), names, form, terminator);
    // A full disk shows only when the buffered rest is written.
    if (std::fflush(stdout) != 0)
        result = -1;
    return {result, std::nullopt, mismatched};
}

OperationResult set_variables(const Environment& env, std::span<const VariableChange> changes, std::size_t* refused,
                              ChangeBase base)
{
    if (changes.empty() && base == ChangeBase::loaded)
        return {0};
    const auto refuse = [&](std::size_t index) {
        if (refused != nullptr)
            *refused = index;
        return OperationResult{-1};
    };
    for (std::size_t index = 0; index < changes.size(); ++index)
        if (refuse_name(env.diagnostics, changes[index].name))
            return refuse(index);
    auto change_in_progress = load_for_change(env);
    if (!change_in_progress)
        return {-1, change_in_progress.failure()};
    EnvImage& image = change_in_progress->image;
    const std::span<std::uint8_t> vars = image.vars();
    // Changes that leave a valid copy as it was read would only wear the
    // flash and, with one copy, open a power-cut window over the whole
    // environment for nothing.
    std::vector<std::uint8_t> as_read;
    if (change_in_progress->copy_valid || base != ChangeBase::loaded)
        as_read.assign(vars.begin(), vars.end());
    std::span<const VariableChange> applied = changes;
    std::vector<VariableChange> on_base;
    if (base != ChangeBase::loaded) {
        auto kept = kept_then(env.diagnostics, vars, changes);
        if (!kept)
            return refuse(0);
        on_base = std::move(*kept);
        applied = on_base;
        if (base == ChangeBase::defaults)
            install_default_environment(vars);
        else if (!vars.empty())
            vars[0] = '\0';
    }
    std::size_t refused_change = 0;
    if (!apply_changes(env.diagnostics, vars, applied, &refused_change)) {
        const std::size_t kept = applied.size() - changes.size();
        return refuse(refused_change < kept ? changes.size() : refused_change - kept);
    }
    if (base != ChangeBase::loaded) {
        // The bytes behind the new list stay as the area held them, so a
        // base that gives the same list back changes nothing.
        const std::size_t list_end = list_of(vars)->size();
        std::copy(as_read.begin() + static_cast<std::ptrdiff_t>(list_end), as_read.end(),
                  vars.begin() + static_cast<std::ptrdiff_t>(list_end));
    }
    if (change_in_progress->copy_valid && std::ranges::equal(vars, as_read))
        return {change_in_progress->lock.release() == 0 ? 0 : -1};
    image.seal();
    if (write_environment(env, *change_in_progress) != 0) {
        env.diagnostics.print("Error: can't write fw_env to flash\n");
        return {-1};
    }
    return {0};
}

} // namespace fwenv
