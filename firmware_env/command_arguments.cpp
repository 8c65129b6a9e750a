/*
 * Three independent converters for argument words; a raw vector needs words_after_program first,
 * because the other two read each word as a C string and could not take a null pointer.
 */
#include "firmware_env/command_arguments.h"

#include <algorithm>
#include <string>

namespace fwenv {

PrintArguments print_arguments(std::span<const char* const> words)
{
    PrintArguments arguments;
    if (!words.empty() && std::string_view(words.front()) == "-n") {
        arguments.form = PrintForm::value_only;
        words = words.subspan(1);
    }
    // The names are views into the caller's words, which must outlive the result.
    arguments.names.assign(words.begin(), words.end());
    return arguments;
}

std::optional<VariableChange> change_arguments(std::span<const char* const> words)
{
    if (words.empty())
        return std::nullopt;
    VariableChange change{words.front(), std::nullopt};
    if (words.size() > 1) {
        std::string value = words[1];
        for (const char* word : words.subspan(2))
            value.append(" ").append(word);
        change.value = std::move(value);
    }
    return change;
}

std::optional<std::span<const char* const>> words_after_program(int argc, const char* const argv[])
{
    // Tested before argv, so a count below 2 gives an empty span even when argv is null.
    if (argc < 2)
        return std::span<const char* const>();
    if (argv == nullptr)
        return std::nullopt;
    const std::span<const char* const> words(argv + 1, static_cast<std::size_t>(argc - 1));
    if (std::ranges::find(words, nullptr) != words.end())
        return std::nullopt;
    return words;
}

} // namespace fwenv
