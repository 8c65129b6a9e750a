/*
 * Reads keys and class names from broker object paths through their function tables, and matches
 * CIM names without regard to case for property lists. Both key readers test the state of the data
 * before its type, so null, missing and bad keys never reach the value. Texts come back as views
 * of the broker's characters, not copies.
 */
#include "provider/broker/broker_object.h"

#include <algorithm>

namespace ipmi_provider {
namespace {

char lower(char c) noexcept
{
    // Only A to Z change, whatever the locale: 'R' - 'A' + 'a' gives 'r', and '_' or a digit
    // passes through.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string_view> text_of(const CMPIString* string) noexcept
{
    if (string == nullptr || string->hdl == nullptr)
        return std::nullopt;
    return std::string_view(static_cast<const char*>(string->hdl));
}

} // namespace

bool same_cim_name(std::string_view a, std::string_view b) noexcept
{
    // Passing both ends makes unequal lengths differ: "CIM_RecordLog" is no match for
    // "CIM_RecordLog2", and the shorter name is not read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> key_text(const CMPIObjectPath* path, const char* name) noexcept
{
    const CMPIData key = path->ft->getKey(path, name, nullptr);
    if (!holds_value(key))
        return std::nullopt;
    if (key.type == CMPI_string)
        return text_of(key.value.string);
    if (key.type == CMPI_chars && key.value.chars != nullptr)
        return std::string_view(key.value.chars);
    return std::nullopt;
}

const CMPIObjectPath* reference_key(const CMPIObjectPath* path, const char* name) noexcept
{
    const CMPIData key = path->ft->getKey(path, name, nullptr);
    // The type test must come before is_built: ref is the valid member of the union only for
    // CMPI_ref.
    if (!holds_value(key) || key.type != CMPI_ref || !is_built(key.value.ref))
        return nullptr;
    return key.value.ref;
}

std::optional<std::string_view> class_name_of(const CMPIObjectPath* path) noexcept
{
    return text_of(path->ft->getClassName(path, nullptr));
}

bool PropertyList::wants(std::string_view name) const noexcept
{
    if (names_ == nullptr)
        return true;
    // A list that holds only its terminator wants nothing, unlike a null list, which wants
    // everything.
    for (const char* const* listed = names_; *listed != nullptr; ++listed)
        if (same_cim_name(*listed, name))
            return true;
    return false;
}

} // namespace ipmi_provider
