/*
 * The controller's IPMI utility library, as the provider uses it.
 *
 * These six functions are imported: the provider library leaves them
 * undefined and the dynamic loader resolves them from the IPMI utility
 * library recorded as its dependency.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the library's global context: non-zero when SEL entries may be read. */
int GlobalParaInit(void);
/* Closes the global context; called once after every successful GlobalParaInit. */
int GlobalParaFin(void);
/* Number of SEL entries, to be taken as an unsigned 32-bit count. */
int UtilSelGetCurrentNumberRecord(void);
/* Fills the 20-byte entry buffer with the SEL entry at the 1-based index. */
int UtilNvramSelGetEntry(void* entry, unsigned int index);
/* Non-zero when the platform console takes diagnostics. */
int UtilChannelAccessAble(void);
/* Writes a printf-style line to the platform console. */
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int console_log(const char *format, ...);

#ifdef __cplusplus
}
#endif
