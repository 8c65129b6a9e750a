/*
 * The provider library's exported names, with C linkage, for C and C++.
 *
 * An object manager needs none of this: it finds the factory by its name.
 * Programs that link or load the library may call the helpers and set the
 * hook. Installed beside fw_env.h; the CMPI 2.0 declarations it uses are
 * installed in <includedir>/cmpiIPMI_LogRecordProvider/cmpi/, which the
 * pkg-config and CMake packages put on the include path.
 */
#ifndef PROVIDER_PROVIDER_API_H
#define PROVIDER_PROVIDER_API_H

#include "cmpi/cmpift.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Instance-MI factory: keeps the broker for the operations and returns the
 * provider's static instance-MI record (never NULL). */
CMPI_EXPORT CMPIInstanceMI* IPMI_LogRecordProvider_Create_InstanceMI(const CMPIBroker* mb, const CMPIContext* ctx,
                                                                     CMPIStatus* rc);

CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderCleanup(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                     CMPIBoolean terminating);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderEnumInstanceNames(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                               const CMPIResult* rslt, const CMPIObjectPath* ref);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderEnumInstances(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                           const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                           const char** properties);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderGetInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                         const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                         const char** properties);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderCreateInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                            const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                            const CMPIInstance* inst);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderModifyInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                            const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                            const CMPIInstance* inst, const char** properties);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderDeleteInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                            const CMPIResult* rslt, const CMPIObjectPath* ref);
CMPI_EXPORT CMPIStatus IPMI_LogRecordProviderExecQuery(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                       const CMPIResult* rslt, const CMPIObjectPath* ref,
                                                       const char* query, const char* lang);

/* The object path of the SEL entry at the 1-based index, with its five keys.
 * NULL when no path could be made; a path whose hdl is NULL, without keys,
 * when the broker made one without handle. */
CMPI_EXPORT CMPIObjectPath* makeLogRecordPath(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                              unsigned int index);

/* The instance of the SEL entry at the 1-based index with its seven
 * properties, or what the hook returns when LogRecordCallbackFunction is
 * set. NULL, or an object whose hdl is NULL, when it cannot be built. */
CMPI_EXPORT CMPIInstance* makeLogRecordInstance(const CMPIBroker* broker, const char* class_name,
                                                const char* name_space, void* hook_context, unsigned int index);

/* A loading program may store a function here that builds the instances in
 * place of makeLogRecordInstance; it gets the same five arguments. */
typedef CMPIInstance* (*LogRecordCallback)(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                           void* hook_context, unsigned int index);
CMPI_EXPORT extern LogRecordCallback LogRecordCallbackFunction;

/* The CIM datetime text "yyyymmddhhmmss.000000+800" of a SEL timestamp, in
 * storage of the calling thread, valid until its next call. */
CMPI_EXPORT const char* ConvertTimeStamp(unsigned int timestamp);

#ifdef __cplusplus
}
#endif

#endif /* PROVIDER_PROVIDER_API_H */
