// The CMPI providers of the SEL as a log: IPMI_RecordLog (instance and
// method MIs, provider IPMI_RecordLogProvider) and IPMI_LogManagesRecord
// (instance and association MIs, provider IPMI_LogManagesRecordProvider).
// The factories are the library's only exported names; the operations are
// thin over record_log.cpp and log_manages_record.cpp.
#include <atomic>
#include <variant>

#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"
#include "provider/record_log/factories.h"
#include "provider/record_log/log_manages_record.h"
#include "provider/record_log/record_log.h"
#include "provider/sel/sel_walk.h"

using namespace ipmi_provider;

namespace {

// These statuses carry no message object, so returning one takes no call to the broker.
constexpr CMPIStatus ok_status = {CMPI_RC_OK, nullptr};
constexpr CMPIStatus not_supported_status = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
// The answer when a request path, in getInstance or in a method call, does not name this log.
constexpr CMPIStatus not_found_status = {CMPI_RC_ERR_NOT_FOUND, nullptr};
// What an operation reports when a broker written in C++ throws through it.
constexpr CMPIStatus failed_status_without_message = {CMPI_RC_ERR_FAILED, nullptr};
constexpr char path_failure[] = "Could not construct object path";
constexpr char instance_failure[] = "Could not construct object instance";

// Written by every factory call, read by every operation. An object manager
// may call one MI's factory while another MI of the library already runs.
std::atomic<const CMPIBroker*> library_broker{nullptr};

const CMPIBroker* broker()
{
    // Acquire pairs with the release in keep_broker: a thread that sees the new pointer also sees
    // what was written to the broker before the factory stored it.
    return library_broker.load(std::memory_order_acquire);
}

void keep_broker(const CMPIBroker* mb)
{
    // All four factories store into the same variable, so the last call decides which broker both
    // providers use.
    library_broker.store(mb, std::memory_order_release);
}

// Runs an operation; nothing a broker throws leaves through C.
template <class Operation>
CMPIStatus guarded(Operation operation)
{
    // The operation's own status passes through unchanged; only an exception is replaced. Every
    // operation that reaches the broker has to run inside this wrapper, because an exception must
    // not cross the C function table.
    try {
        return operation();
    } catch (...) {
        return failed_status_without_message;
    }
}

// The log's one path or instance, handed to result; failure_message when it
// cannot be built.
template <class Make>
CMPIStatus hand_log(const CMPIBroker* mb, const CMPIResult* result, const CMPIObjectPath* ref,
                    const char* failure_message, Make make)
{
    // Built from the request path, so the answer is placed in the namespace the client asked in.
    RequestNamespace name_space(ref);
    // hand_over runs make with the namespace text and delivers what it returns. On failure the
    // function leaves before returnDone, and the broker is used to build the message for the
    // status.
    if (hand_over(result, name_space, make) == StepOutcome::failed)
        return failed_status(mb, failure_message);
    // Marks the result complete after its single object; there is one log, so nothing can follow.
    result->ft->returnDone(result);
    return ok_status;
}

CMPIStatus hand_log_instance(const CMPIResult* result, const CMPIObjectPath* ref, const char** properties)
{
    // Read once, so the instance and a possible failure message come from the same broker even if
    // a factory stores another one meanwhile.
    const CMPIBroker* mb = broker();
    // The SEL state is taken before anything is built, and all properties of the instance are made
    // from that one reading.
    const SelState state = read_sel_state();
    return hand_log(mb, result, ref, instance_failure, [&](const char* name_space) {
        return make_log_instance(mb, name_space, state, PropertyList(properties));
    });
}

} // namespace

extern "C" {

// ---- IPMI_RecordLog ---------------------------------------------------------

static CMPIStatus log_cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean)
{
    // The tables are static and the broker is not owned here, so there is nothing to release. The
    // shared broker pointer stays set, as the library's other MIs may still need it.
    return ok_status;
}

static CMPIStatus log_enum_instance_names(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                          const CMPIObjectPath* ref)
{
    return guarded([&] {
        const CMPIBroker* mb = broker();
        // The log is a single object, so enumerating its names means handing over one path. The
        // SEL state is not read for that.
        return hand_log(mb, rslt, ref, path_failure,
                        [&](const char* name_space) { return make_log_path(mb, name_space); });
    });
}

static CMPIStatus log_enum_instances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                     const CMPIObjectPath* ref, const char** properties)
{
    // Shares hand_log_instance with getInstance; the enumeration differs in not testing the
    // request path's keys.
    return guarded([&] { return hand_log_instance(rslt, ref, properties); });
}

static CMPIStatus log_get_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                   const CMPIObjectPath* ref, const char** properties)
{
    // The keys are tested first: for a path that names something else, the SEL is not read and the
    // result receives nothing.
    return guarded([&] { return names_the_log(ref) ? hand_log_instance(rslt, ref, properties) : not_found_status; });
}

// The log can be read but not changed or queried through its instance MI; this operation and the
// next three refuse without looking at their arguments.
static CMPIStatus log_create_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                      const CMPIInstance*)
{
    return not_supported_status;
}

static CMPIStatus log_modify_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                      const CMPIInstance*, const char**)
{
    return not_supported_status;
}

static CMPIStatus log_delete_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*)
{
    return not_supported_status;
}

static CMPIStatus log_exec_query(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                 const char*, const char*)
{
    return not_supported_status;
}

static CMPIStatus log_method_cleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean)
{
    return ok_status;
}

// Checks the object, runs the method by name, and sends its number back as result data. The input
// and output argument lists are not used.
static CMPIStatus log_invoke_method(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                    const CMPIObjectPath* ref, const char* method, const CMPIArgs*, CMPIArgs*)
{
    return guarded([&] {
        // Tested before the method runs, so a call addressed to another object has no effect on
        // the log.
        if (!names_the_log(ref))
            return not_found_status;
        // Holds one of two things: the method's return value, or a CMPI error code when there is
        // no such value to give.
        const std::variant<CMPIUint32, CMPIrc> answer = invoke_log_method(method);
        // An error becomes the operation's status, and neither data nor returnDone is sent.
        if (const CMPIrc* error = std::get_if<CMPIrc>(&answer))
            return CMPIStatus{*error, nullptr};
        // returnData takes an address, so the number is put into a CMPIValue that lives until the
        // call is over.
        const CMPIValue value = value_with(&CMPIValue::uint32, std::get<CMPIUint32>(answer));
        rslt->ft->returnData(rslt, &value, CMPI_uint32);
        rslt->ft->returnDone(rslt);
        // This status says that the call was answered; what the method itself reports is the
        // number sent as data.
        return ok_status;
    });
}

// Positional, as the function type demands: two versions, the MI name, then the operations in the
// order CMPIInstanceMIFT declares them. The create, modify, delete and query entries are present
// too, so a caller gets a status and not a null pointer.
static CMPIInstanceMIFT log_instance_mi_ft = {
    CMPICurrentVersion,  CMPICurrentVersion,      "instanceIPMI_RecordLogProvider",
    log_cleanup,         log_enum_instance_names, log_enum_instances,
    log_get_instance,    log_create_instance,     log_modify_instance,
    log_delete_instance, log_exec_query,
};
// The handle is null because the operations ignore their MI argument, which lets one static object
// serve every factory call.
static CMPIInstanceMI log_instance_mi = {nullptr, &log_instance_mi_ft};

// The method MI has its own table and its own cleanup, since its functions take a CMPIMethodMI and
// not a CMPIInstanceMI.
static CMPIMethodMIFT log_method_mi_ft = {
    CMPICurrentVersion, CMPICurrentVersion, "methodIPMI_RecordLogProvider", log_method_cleanup, log_invoke_method,
};
static CMPIMethodMI log_method_mi = {nullptr, &log_method_mi_ft};

// The broker is stored before the MI is returned, so an operation called through this MI finds it
// set. The context and status arguments are left as they came.
CMPIInstanceMI* IPMI_RecordLogProvider_Create_InstanceMI(const CMPIBroker* mb, const CMPIContext*, CMPIStatus*)
{
    keep_broker(mb);
    return &log_instance_mi;
}

// An object manager may load the method MI alone, so this factory stores the broker too and does
// not rely on the instance factory having run.
CMPIMethodMI* IPMI_RecordLogProvider_Create_MethodMI(const CMPIBroker* mb, const CMPIContext*, CMPIStatus*)
{
    keep_broker(mb);
    return &log_method_mi;
}

// ---- IPMI_LogManagesRecord --------------------------------------------------

static CMPIStatus association_cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean)
{
    // As with the log's MIs, nothing is held per MI, so cleanup changes nothing.
    return ok_status;
}

// Enumerating the association's instance names gives the same kind of answer as a reference-names
// request, so the kind is selected by an Answer value. Paths carry no optional properties, hence
// the empty property list.
static CMPIStatus association_enum_instance_names(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                  const CMPIObjectPath* ref)
{
    return guarded(
        [&] { return enumerate_associations(broker(), rslt, ref, Answer::reference_names, PropertyList(nullptr)); });
}

static CMPIStatus association_enum_instances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                             const CMPIObjectPath* ref, const char** properties)
{
    // Differs from the names enumeration in the Answer value and in passing on the client's
    // property list; the walk over the records is the same function.
    return guarded(
        [&] { return enumerate_associations(broker(), rslt, ref, Answer::references, PropertyList(properties)); });
}

static CMPIStatus association_get_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                           const CMPIObjectPath* ref, const char** properties)
{
    // Takes the broker as an argument, as all association calls do, so that the functions behind
    // it use one pointer for the whole request.
    return guarded([&] { return get_association(broker(), rslt, ref, PropertyList(properties)); });
}

// Associations follow from the log and its records and cannot be written; this and the next three
// operations refuse every request.
static CMPIStatus association_create_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                              const CMPIObjectPath*, const CMPIInstance*)
{
    return not_supported_status;
}

static CMPIStatus association_modify_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                              const CMPIObjectPath*, const CMPIInstance*, const char**)
{
    return not_supported_status;
}

static CMPIStatus association_delete_instance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                              const CMPIObjectPath*)
{
    return not_supported_status;
}

static CMPIStatus association_exec_query(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*,
                                         const char*, const char*)
{
    return not_supported_status;
}

static CMPIStatus association_mi_cleanup(CMPIAssociationMI*, const CMPIContext*, CMPIBoolean)
{
    return ok_status;
}

// Leads from the object in ref to the objects at the other end of the association, as full
// instances limited to the listed properties.
static CMPIStatus association_associators(CMPIAssociationMI*, const CMPIContext*, const CMPIResult* rslt,
                                          const CMPIObjectPath* ref, const char* assoc_class, const char* result_class,
                                          const char* role, const char* result_role, const char** properties)
{
    return guarded([&] {
        // The four filters are all plain character pointers and are matched by position, so
        // exchanging two of them would compile and filter on the wrong thing. The order is
        // association class, result class, role, result role.
        return associators(broker(), rslt, ref, {assoc_class, result_class, role, result_role}, Answer::associators,
                           PropertyList(properties));
    });
}

static CMPIStatus association_associator_names(CMPIAssociationMI*, const CMPIContext*, const CMPIResult* rslt,
                                               const CMPIObjectPath* ref, const char* assoc_class,
                                               const char* result_class, const char* role, const char* result_role)
{
    return guarded([&] {
        // The same search and filters as for the instances; the Answer value makes it deliver
        // paths, for which no property list exists.
        return associators(broker(), rslt, ref, {assoc_class, result_class, role, result_role},
                           Answer::associator_names, PropertyList(nullptr));
    });
}

// Answers with the association objects that refer to ref, not with the objects at the far end. The
// result class therefore filters the association's own class.
static CMPIStatus association_references(CMPIAssociationMI*, const CMPIContext*, const CMPIResult* rslt,
                                         const CMPIObjectPath* ref, const char* result_class, const char* role,
                                         const char** properties)
{
    return guarded([&] {
        // Two filters suffice here, again by position: class, then the role that ref plays.
        return references(broker(), rslt, ref, {result_class, role}, Answer::references, PropertyList(properties));
    });
}

static CMPIStatus association_reference_names(CMPIAssociationMI*, const CMPIContext*, const CMPIResult* rslt,
                                              const CMPIObjectPath* ref, const char* result_class, const char* role)
{
    return guarded([&] {
        // Reference names are the paths of the same associations, so only the Answer value and the
        // absent property list differ from the function above.
        return references(broker(), rslt, ref, {result_class, role}, Answer::reference_names, PropertyList(nullptr));
    });
}

// Same positional layout as the log's instance table, with the association's functions. The MI
// name has to stay distinct from the log's, as both tables sit in one library.
static CMPIInstanceMIFT association_instance_mi_ft = {
    CMPICurrentVersion,
    CMPICurrentVersion,
    "instanceIPMI_LogManagesRecordProvider",
    association_cleanup,
    association_enum_instance_names,
    association_enum_instances,
    association_get_instance,
    association_create_instance,
    association_modify_instance,
    association_delete_instance,
    association_exec_query,
};
static CMPIInstanceMI association_instance_mi = {nullptr, &association_instance_mi_ft};

// After the cleanup come associators, associator names, references and reference names, in the
// order of CMPIAssociationMIFT. The neighbouring functions have similar parameter lists, so check
// the order when editing.
static CMPIAssociationMIFT association_mi_ft = {
    CMPICurrentVersion,     CMPICurrentVersion,          "associationIPMI_LogManagesRecordProvider",
    association_mi_cleanup, association_associators,     association_associator_names,
    association_references, association_reference_names,
};
static CMPIAssociationMI association_mi = {nullptr, &association_mi_ft};

// This MI answers enumeration and getInstance for the association class; traversal from a given
// object goes through the association MI. Both share the stored broker.
CMPIInstanceMI* IPMI_LogManagesRecordProvider_Create_InstanceMI(const CMPIBroker* mb, const CMPIContext*, CMPIStatus*)
{
    keep_broker(mb);
    return &association_instance_mi;
}

// Stores the broker itself, since it may be the first or the sole factory called.
CMPIAssociationMI* IPMI_LogManagesRecordProvider_Create_AssociationMI(const CMPIBroker* mb, const CMPIContext*,
                                                                      CMPIStatus*)
{
    keep_broker(mb);
    return &association_mi;
}

} // extern "C"
