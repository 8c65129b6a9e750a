// What the provider asks of every object the broker hands it.
#pragma once

#include "provider/cmpi/cmpift.h"

namespace ipmi_provider {

// A broker object counts as built only with a non-null handle.
template <class CmpiObject>
bool is_built(const CmpiObject* object)
{
    return object != nullptr && object->hdl != nullptr;
}

// The namespace text of a request's reference path, asked of the broker once
// per SEL walk, when the first object needs it (a lookup that matches no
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
