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

// The namespace text of a reference path, or nullptr when the broker gives
// no string or no character data.
inline const char* name_space_of(const CMPIObjectPath* ref)
{
    const CMPIString* ns = ref->ft->getNameSpace(ref, nullptr);
    return ns != nullptr ? static_cast<const char*>(ns->hdl) : nullptr;
}

} // namespace ipmi_provider
