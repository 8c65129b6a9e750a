// The log's library's exported names: the CMPI factories of its four MIs.
// Object managers find them by name; tests and the host demo call them.
#pragma once

#include "provider/cmpi/cmpift.h"

extern "C" {

// IPMI_RecordLog: instance and method MIs (provider IPMI_RecordLogProvider).
CMPI_EXPORT CMPIInstanceMI* IPMI_RecordLogProvider_Create_InstanceMI(const CMPIBroker* mb, const CMPIContext* ctx,
                                                                     CMPIStatus* rc);
CMPI_EXPORT CMPIMethodMI* IPMI_RecordLogProvider_Create_MethodMI(const CMPIBroker* mb, const CMPIContext* ctx,
                                                                 CMPIStatus* rc);

// IPMI_LogManagesRecord: instance and association MIs (provider
// IPMI_LogManagesRecordProvider).
CMPI_EXPORT CMPIInstanceMI* IPMI_LogManagesRecordProvider_Create_InstanceMI(const CMPIBroker* mb,
                                                                            const CMPIContext* ctx, CMPIStatus* rc);
CMPI_EXPORT CMPIAssociationMI*
IPMI_LogManagesRecordProvider_Create_AssociationMI(const CMPIBroker* mb, const CMPIContext* ctx, CMPIStatus* rc);
}
