// IPMI_LogManagesRecord: the association of the log (Log) with each of its
// records (Record), walked from either end, and its own instances.
#pragma once

#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"

namespace ipmi_provider {

inline constexpr char association_class_name[] = "IPMI_LogManagesRecord";

// What an association operation hands back.
enum class Answer {
    associator_names, // the other end's paths
    associators,      // the other end's instances
    reference_names,  // the association's paths
    references,       // the association's instances
};

// The filters of associators and associatorNames, NULL (or empty) where
// the request names none.
struct AssociatorFilter {
    const char* assoc_class;
    const char* result_class;
    const char* role;
    const char* result_role;
};

// The filters of references and referenceNames: result_class names the
// association class.
struct ReferenceFilter {
    const char* result_class;
    const char* role;
};

// One association operation on the object ref: what the filters let
// through, from the log to every record or from one record to the log,
// handed to result (instances with the properties wanted asks for). An
// object that is no end of the association, or a filter that excludes it,
// gets an empty answer; so does a record the SEL does not hold. Fails as the
// SEL walk does (a SEL that cannot be opened, an object that cannot be
// built).
CMPIStatus associators(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                       const AssociatorFilter& filter, Answer answer, const PropertyList& wanted);
CMPIStatus references(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                      const ReferenceFilter& filter, Answer answer, const PropertyList& wanted);

// Every instance of the association, or its path (reference_names or
// references), in the namespace of ref.
CMPIStatus enumerate_associations(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                                  Answer answer, const PropertyList& wanted);

// The instance ref names: its Log key the log, its Record key a record of
// the log (else CMPI_RC_ERR_NOT_FOUND), handed to result when the SEL holds
// that record. As for the record provider's lookup, a record the SEL does
// not hold gets no instance and success, which object managers answer with
// CIM_ERR_NOT_FOUND.
CMPIStatus get_association(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                           const PropertyList& wanted);

} // namespace ipmi_provider
