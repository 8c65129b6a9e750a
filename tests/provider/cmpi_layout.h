/* Sizes and member offsets of the CMPI records as one language sees them. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CmpiLayoutEntry {
    const char* name; /* "Type.member" */
    size_t size;
    size_t offset;
};

const struct CmpiLayoutEntry* cmpi_layout_seen_by_c(size_t* count);

#ifdef __cplusplus
}
#endif
