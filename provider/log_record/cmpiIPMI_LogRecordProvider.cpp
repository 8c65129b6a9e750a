// The CMPI instance provider for IPMI_LogRecord: the factory, the
// instance-MI table and the eight operations. The operations are thin: the
// SEL walk (sel/sel_walk.h) is their common frame, record/log_record.cpp
// builds the objects.
#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"
#include "provider/log_record/provider_api.h"
#include "provider/record/log_record.h"
#include "provider/sel/sel_walk.h"

using namespace ipmi_provider;

namespace {

constexpr char path_failure[] = "Could not construct object path";
constexpr char instance_failure[] = "Could not construct object instance";

constexpr CMPIStatus ok_status = {CMPI_RC_OK, nullptr};
constexpr CMPIStatus not_supported_status = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
// What an operation reports when a broker written in C++ throws through it.
constexpr CMPIStatus failed_status_without_message = {CMPI_RC_ERR_FAILED, nullptr};

// Written by every factory call, before the object manager calls any
// operation; never cleared. Each operation reads it once and passes it down.
const CMPIBroker* providerBroker = nullptr;

// The instance comes from the exported makeLogRecordInstance, so a hook stored in
// LogRecordCallbackFunction takes effect for enumeration and for getInstance alike. The path
// enumeration does not pass through here and does not consult the hook.
CMPIInstance* make_instance(const CMPIBroker* broker, const char* name_space, std::uint32_t index)
{
    // Lives on this call's stack: a hook may use the pointer until it returns but must not keep
    // it.
    unsigned char hook_context = 0; // only a hook ever looks at it
    return makeLogRecordInstance(broker, record_class_name, name_space, &hook_context, index);
}

} // namespace

extern "C" {

// The initializers are positional, so their order has to follow the members of CMPIInstanceMIFT.
// Several operations share one signature or nearly so; swapping createInstance's neighbours could
// compile and still dispatch wrongly.
static CMPIInstanceMIFT logRecordProviderMIFT = {
    CMPICurrentVersion,
    CMPICurrentVersion,
    "instanceIPMI_LogRecordProvider",
    IPMI_LogRecordProviderCleanup,
    IPMI_LogRecordProviderEnumInstanceNames,
    IPMI_LogRecordProviderEnumInstances,
    IPMI_LogRecordProviderGetInstance,
    IPMI_LogRecordProviderCreateInstance,
    IPMI_LogRecordProviderModifyInstance,
    IPMI_LogRecordProviderDeleteInstance,
    IPMI_LogRecordProviderExecQuery,
};

// One static record serves every factory call. Its hdl is null because the operations ignore their
// MI argument and take the broker from providerBroker.
static CMPIInstanceMI logRecordProviderMI = {nullptr, &logRecordProviderMIFT};

// A later call replaces the broker for all following operations, while an operation already
// running goes on with the pointer it read at its start. The context and status arguments are left
// untouched.
CMPIInstanceMI* IPMI_LogRecordProvider_Create_InstanceMI(const CMPIBroker* mb, const CMPIContext*, CMPIStatus*)
{
    providerBroker = mb;
    return &logRecordProviderMI;
}

// Neither the broker pointer nor the static tables are released or reset, so the terminating flag
// makes no difference.
CMPIStatus IPMI_LogRecordProviderCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean)
{
    return ok_status;
}

CMPIStatus IPMI_LogRecordProviderEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                   const CMPIObjectPath* ref)
{
    try {
        const CMPIBroker* broker = providerBroker;
        // Declared outside the walk so that one namespace object, taken from the request path,
        // serves every record handed over.
        RequestNamespace name_space(ref);
        // The outer lambda deals with one SEL index, the inner one makes the path once hand_over
        // supplies the namespace text. The step outcome goes back to walk_sel, which holds the
        // message for a path that cannot be built.
        return walk_sel(broker, ok_status, rslt, path_failure, [&](std::uint32_t index) {
            return hand_over(rslt, name_space, [&](const char* text) {
                return makeLogRecordPath(broker, record_class_name, text, index);
            });
        });
    } catch (...) {
        return failed_status_without_message;
    }
}

// The property list is not read here: makeLogRecordInstance builds with PropertyList(nullptr), or
// leaves the contents to the hook.
CMPIStatus IPMI_LogRecordProviderEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                               const CMPIObjectPath* ref, const char**)
{
    try {
        const CMPIBroker* broker = providerBroker;
        RequestNamespace name_space(ref);
        return walk_sel(broker, ok_status, rslt, instance_failure, [&](std::uint32_t index) {
            return hand_over(rslt, name_space, [&](const char* text) { return make_instance(broker, text, index); });
        });
    } catch (...) {
        return failed_status_without_message;
    }
}

CMPIStatus IPMI_LogRecordProviderGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                             const CMPIObjectPath* ref, const char**)
{
    try {
        // The key lookup's status becomes the operation's status.
        CMPIStatus status = ok_status;
        // getKey reports through status as well as through the returned data, so both are carried
        // on: the data into requested_record_id, the status into walk_sel.
        const CMPIData key = ref->ft->getKey(ref, cim_name::record_id, &status);
        // Empty when the key holds no usable number. The walk is still started then, and
        // lookup_step receives the empty value for each index it is given.
        const std::optional<std::uint16_t> wanted = requested_record_id(key);
        const CMPIBroker* broker = providerBroker;
        RequestNamespace name_space(ref);
        // The index stays 32 bits wide on its way to the comparison. Cut to 16 bits, index 65538
        // would become 2 and answer a request for record 2.
        return walk_sel(broker, status, rslt, instance_failure, [&](std::uint32_t index) {
            // Compared and built from the same full index.
            return lookup_step(index, wanted, [&](std::uint32_t found) {
                return hand_over(rslt, name_space,
                                 [&](const char* text) { return make_instance(broker, text, found); });
            });
        });
    } catch (...) {
        return failed_status_without_message;
    }
}

// Records can be read through this provider but not changed or queried: this operation and the
// three after it return the same status without touching the result or the request.
CMPIStatus IPMI_LogRecordProviderCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                const CMPIObjectPath*, const CMPIInstance*)
{
    return not_supported_status;
}

CMPIStatus IPMI_LogRecordProviderModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                const CMPIObjectPath*, const CMPIInstance*, const char**)
{
    return not_supported_status;
}

CMPIStatus IPMI_LogRecordProviderDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                const CMPIObjectPath*)
{
    return not_supported_status;
}

CMPIStatus IPMI_LogRecordProviderExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                           const CMPIObjectPath*, const char*, const char*)
{
    return not_supported_status;
}

} // extern "C"
