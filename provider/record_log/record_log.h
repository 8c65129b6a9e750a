// The SEL as one CIM_RecordLog: IPMI_RecordLog's path, its instance from
// the SEL's state, and its methods.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"

namespace ipmi_provider {

inline constexpr char log_class_name[] = "IPMI_RecordLog";
inline constexpr char log_instance_id[] = "IPMI:SEL";

// What the log tells of the SEL.
struct SelState {
    bool readable = false; // the global context opened
    std::uint32_t count = 0;
    // The newest entry's timestamp: the last entry that carries one.
    std::optional<std::uint32_t> newest_timestamp;
};

// The state read inside an open global context.
SelState state_of_open_sel();

// The state read under a global context of its own. When the context cannot
// be opened: the init-failure diagnostic, and a state that is not readable.
SelState read_sel_state();

// The log's path in name_space, keyed by InstanceID; what newObjectPath
// gives when it is not built.
CMPIObjectPath* make_log_path(const CMPIBroker* broker, const char* name_space);

// The log's instance from the SEL's state with the properties wanted asks
// for; nullptr or the broker's result as it came when it cannot be made.
CMPIInstance* make_log_instance(const CMPIBroker* broker, const char* name_space, const SelState& state,
                                const PropertyList& wanted);

// Whether path names the log: its class and its InstanceID.
bool names_the_log(const CMPIObjectPath* path) noexcept;

// What invoking method on the log answers: the method's return value, or
// CMPI_RC_ERR_METHOD_NOT_FOUND for a method the class does not have.
std::variant<CMPIUint32, CMPIrc> invoke_log_method(const char* method) noexcept;

} // namespace ipmi_provider
