#include "firmware_env/variables.h"

#include "firmware_env/copies.h"
#include "firmware_env/variable_changes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace fwenv {

namespace {

void print_text(std::string_view text)
{
    // An empty view may carry no pointer at all, which fwrite must not get.
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stdout);
}

// Prints every entry, one per line, in one write: the list's bytes are the
// text once each entry's NUL is a newline, so each is turned in place as
// the walk hands its entry over, past that NUL already (the image goes away
// after the listing). When the area runs out first, the whole entries
// before that point are printed.
int print_all(Diagnostics& diagnostics, std::span<std::uint8_t> vars)
{
    std::size_t length = 0;
    const WalkStep end = walk_entries(vars, [&](const Entry& entry) {
        length = entry.next();
        vars[length - 1] = '\n';
        return false;
    });
    print_text({reinterpret_cast<const char*>(vars.data()), length});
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
    // Changes that leave a valid copy as it was read would only wear the
    // flash and, with one copy, open a power-cut window over the whole
    // environment for nothing.
    std::vector<std::uint8_t> as_read;
    if (change_in_progress->copy_valid)
        as_read.assign(image.vars().begin(), image.vars().end());
    if (!apply_changes(env.diagnostics, image.vars(), changes))
        return -1;
    if (change_in_progress->copy_valid && std::ranges::equal(image.vars(), as_read))
        return change_in_progress->lock.release() == 0 ? 0 : -1;
    image.seal();
    if (write_environment(env, *change_in_progress) != 0) {
        env.diagnostics.print("Error: can't write fw_env to flash\n");
        return -1;
    }
    return 0;
}

} // namespace fwenv
