/*
 * Reads one SEL entry into a zeroed buffer, ignoring the library's result.
 */
#include "provider/sel_entry.h"

#include "provider/ipmi_util.h"

namespace ipmi_provider {

SelEntry fetch_sel_entry(std::uint32_t index) noexcept
{
    SelEntry entry{};
    UtilNvramSelGetEntry(entry.data(), index);
    return entry;
}

} // namespace ipmi_provider
