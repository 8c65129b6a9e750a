// What the providers ask of the objects the broker makes and hands them.
#pragma once

#include <optional>
#include <string_view>

#include "provider/cmpi/cmpift.h"

namespace ipmi_provider {

// A broker object counts as built only with a non-null handle.
template <class CmpiObject>
bool is_built(const CmpiObject* object)
{
    return object != nullptr && object->hdl != nullptr;
}

// CMPI_RC_ERR_FAILED with message (a string made by broker).
inline CMPIStatus failed_status(const CMPIBroker* broker, const char* message)
{
    return CMPIStatus{CMPI_RC_ERR_FAILED, broker->eft->newString(broker, message, nullptr)};
}

// Whether data holds a value: not null, found, not bad.
inline bool holds_value(const CMPIData& data) noexcept
{
    return (data.state & (CMPI_nullValue | CMPI_notFound | CMPI_badValue)) == 0;
}

// A value argument as a whole CMPIValue holding value in member: the broker
// reads that member of the CMPIValue the argument points to.
template <class Member>
CMPIValue value_with(Member CMPIValue::*member, Member value)
{
    CMPIValue whole{};
    whole.*member = value;
    return whole;
}

// A chars value is passed as the text's address itself.
inline const CMPIValue* chars_value(const char* text)
{
    return reinterpret_cast<const CMPIValue*>(text);
}

// Class, property, key, role and method names match without regard to
// case, as in every object manager.
bool same_cim_name(std::string_view a, std::string_view b) noexcept;

// The text of a string or chars key of path; nullopt for a key that is
// missing, null or of another type.
std::optional<std::string_view> key_text(const CMPIObjectPath* path, const char* name) noexcept;

// The path a reference key of path holds; nullptr for a key that is
// missing, null or of another type.
const CMPIObjectPath* reference_key(const CMPIObjectPath* path, const char* name) noexcept;

// The class name of path; nullopt when the broker gives none.
std::optional<std::string_view> class_name_of(const CMPIObjectPath* path) noexcept;

// The properties a request asks for: all of them without a list (NULL),
// else those the NULL-terminated list names.
class PropertyList {
public:
    explicit PropertyList(const char* const* names) : names_(names) {}

    bool wants(std::string_view name) const noexcept;

private:
    const char* const* names_;
};

// The namespace text of a request's reference path, asked of the broker once
// per operation, when the first object needs it (a lookup that matches no
// entry never asks). nullptr when the broker gives no string or no
// character data; the string belongs to the broker for the whole operation.
class RequestNamespace {
public:
    explicit RequestNamespace(const CMPIObjectPath* ref) : ref_(ref) {}

    const char* text()
    {
        if (!asked_) {
            const CMPIString* name_space = ref_->ft->getNameSpace(ref_, nullptr);
            text_ = name_space != nullptr ? static_cast<const char*>(name_space->hdl) : nullptr;
            asked_ = true;
        }
        return text_;
    }

private:
    const CMPIObjectPath* ref_;
    const char* text_ = nullptr;
    bool asked_ = false;
};

} // namespace ipmi_provider
