// The CMPI instance provider for IPMI_LogRecord: the factory, the
// instance-MI table and the eight operations. The operations are thin: the
// SEL walk (sel_walk.h) is their common frame, log_record.cpp builds the
// objects.
#include "provider/broker_object.h"
#include "provider/cmpi/cmpift.h"
#include "provider/log_record.h"
#include "provider/provider_api.h"
#include "provider/sel_entry.h"
#include "provider/sel_walk.h"

using namespace ipmi_provider;

namespace {

constexpr char kClassName[] = "IPMI_LogRecord";
constexpr char kPathFailure[] = "Could not construct object path";
constexpr char kInstanceFailure[] = "Could not construct object instance";

constexpr CMPIStatus kOkStatus = {CMPI_RC_OK, nullptr};
constexpr CMPIStatus kNotSupportedStatus = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
// What an operation reports when a broker written in C++ throws through it.
constexpr CMPIStatus kFailedStatus = {CMPI_RC_ERR_FAILED, nullptr};

// Written by every factory call, before the object manager calls any
// operation; never cleared.
const CMPIBroker *providerBroker = nullptr;

// One hand-over per entry: a built instance goes to the result, anything
// else fails the walk.
StepOutcome handOverInstance(const CMPIResult *result, const CMPIObjectPath *ref,
                             std::uint32_t index)
{
  const char *nameSpace = nameSpaceOf(ref);
  if (nameSpace == nullptr)
    return StepOutcome::Failed;
  unsigned char hookContext = 0;  // only a hook ever looks at it
  CMPIInstance *instance =
      makeLogRecordInstance(providerBroker, kClassName, nameSpace, &hookContext, index);
  if (!isBuilt(instance))
    return StepOutcome::Failed;
  result->ft->returnInstance(result, instance);
  return StepOutcome::Next;
}

}  // namespace

extern "C" {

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

static CMPIInstanceMI logRecordProviderMI = {nullptr, &logRecordProviderMIFT};

CMPIInstanceMI *IPMI_LogRecordProvider_Create_InstanceMI(const CMPIBroker *mb,
                                                         const CMPIContext *, CMPIStatus *)
{
  providerBroker = mb;
  return &logRecordProviderMI;
}

CMPIStatus IPMI_LogRecordProviderCleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean)
{
  return kOkStatus;
}

CMPIStatus IPMI_LogRecordProviderEnumInstanceNames(CMPIInstanceMI *, const CMPIContext *,
                                                   const CMPIResult *rslt,
                                                   const CMPIObjectPath *ref)
{
  try {
    return walkSel(providerBroker, kOkStatus, rslt, kPathFailure, [&](std::uint32_t index) {
      const char *nameSpace = nameSpaceOf(ref);
      if (nameSpace == nullptr)
        return StepOutcome::Failed;
      CMPIObjectPath *path = makeLogRecordPath(providerBroker, kClassName, nameSpace, index);
      if (!isBuilt(path))
        return StepOutcome::Failed;
      rslt->ft->returnObjectPath(rslt, path);
      return StepOutcome::Next;
    });
  } catch (...) {
    return kFailedStatus;
  }
}

CMPIStatus IPMI_LogRecordProviderEnumInstances(CMPIInstanceMI *, const CMPIContext *,
                                               const CMPIResult *rslt, const CMPIObjectPath *ref,
                                               const char **)
{
  try {
    return walkSel(providerBroker, kOkStatus, rslt, kInstanceFailure,
                   [&](std::uint32_t index) { return handOverInstance(rslt, ref, index); });
  } catch (...) {
    return kFailedStatus;
  }
}

CMPIStatus IPMI_LogRecordProviderGetInstance(CMPIInstanceMI *, const CMPIContext *,
                                             const CMPIResult *rslt, const CMPIObjectPath *ref,
                                             const char **)
{
  try {
    // The key lookup's status becomes the operation's status.
    CMPIStatus status = kOkStatus;
    const CMPIData key = ref->ft->getKey(ref, cim_name::kRecordId, &status);
    const std::optional<std::uint16_t> wanted = requestedRecordId(key);
    return walkSel(providerBroker, status, rslt, kInstanceFailure, [&](std::uint32_t index) {
      // A key no record ID can equal matches no entry. Compared and built
      // from the same full index.
      if (recordIdOf(fetchSelEntry(index)) != wanted)
        return StepOutcome::Next;
      const StepOutcome outcome = handOverInstance(rslt, ref, index);
      return outcome == StepOutcome::Next ? StepOutcome::Stop : outcome;
    });
  } catch (...) {
    return kFailedStatus;
  }
}

CMPIStatus IPMI_LogRecordProviderCreateInstance(CMPIInstanceMI *, const CMPIContext *,
                                                const CMPIResult *, const CMPIObjectPath *,
                                                const CMPIInstance *)
{
  return kNotSupportedStatus;
}

CMPIStatus IPMI_LogRecordProviderModifyInstance(CMPIInstanceMI *, const CMPIContext *,
                                                const CMPIResult *, const CMPIObjectPath *,
                                                const CMPIInstance *, const char **)
{
  return kNotSupportedStatus;
}

CMPIStatus IPMI_LogRecordProviderDeleteInstance(CMPIInstanceMI *, const CMPIContext *,
                                                const CMPIResult *, const CMPIObjectPath *)
{
  return kNotSupportedStatus;
}

CMPIStatus IPMI_LogRecordProviderExecQuery(CMPIInstanceMI *, const CMPIContext *,
                                           const CMPIResult *, const CMPIObjectPath *,
                                           const char *, const char *)
{
  return kNotSupportedStatus;
}

}  // extern "C"
