/* The CMPI header compiled as C: an object manager written in C sees the
 * same records as the provider written in C++. */
#include <stddef.h>

#include "provider/cmpi/cmpift.h"
#include "tests/provider/cmpi_layout.h"

/* The stringized names join with the dot into one literal, so (CMPIData, value) yields
   "CMPIData.value" beside the size and offset the C compiler computes. */
#define LAYOUT_ENTRY(type, member)                                                                                     \
    {                                                                                                                  \
#type "." #member, sizeof(type), offsetof(type, member)                                                        \
    }

static const struct CmpiLayoutEntry layout[] = {
    LAYOUT_ENTRY(CMPIData, value),
    LAYOUT_ENTRY(CMPIStatus, msg),
    LAYOUT_ENTRY(CMPIBroker, mft),
    LAYOUT_ENTRY(CMPIBrokerFT, getProperty),
    LAYOUT_ENTRY(CMPIBrokerEncFT, getMessage2),
    LAYOUT_ENTRY(CMPIContextFT, addEntry),
    LAYOUT_ENTRY(CMPIResultFT, returnError),
    LAYOUT_ENTRY(CMPIStringFT, getCharPtr),
    LAYOUT_ENTRY(CMPIDateTimeFT, isInterval),
    LAYOUT_ENTRY(CMPIArrayFT, setElementAt),
    LAYOUT_ENTRY(CMPIEnumerationFT, toArray),
    LAYOUT_ENTRY(CMPIArgsFT, getArgCount),
    LAYOUT_ENTRY(CMPIInstanceFT, setPropertyWithOrigin),
    LAYOUT_ENTRY(CMPIObjectPathFT, toString),
    LAYOUT_ENTRY(CMPIInstanceMIFT, execQuery),
    LAYOUT_ENTRY(CMPIInstanceMI, ft),
    LAYOUT_ENTRY(CMPIAssociationMIFT, referenceNames),
    LAYOUT_ENTRY(CMPIAssociationMI, ft),
    LAYOUT_ENTRY(CMPIMethodMIFT, invokeMethod),
    LAYOUT_ENTRY(CMPIMethodMI, ft),
};

const struct CmpiLayoutEntry* cmpi_layout_seen_by_c(size_t* count)
{
    *count = sizeof layout / sizeof layout[0];
    /* Points to static storage: it stays valid for the whole run and the caller frees nothing. */
    return layout;
}
