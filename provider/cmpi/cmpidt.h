/*
 * CMPI 2.0 data types and constants, as the object manager and the provider
 * see them across the C ABI.
 *
 * Plain C, natural alignment, no packing: the layout of every record below is
 * the one a CMPI 2.0 object manager was built with. Member order and types
 * are the ABI; names only document it. Usable from C and C++.
 */
#ifndef PROVIDER_CMPI_CMPIDT_H
#define PROVIDER_CMPI_CMPIDT_H

/* ---- versions ---------------------------------------------------------- */

#define CMPIVersion100 100
#define CMPIVersion200 200

#ifndef CMPI_VERSION
/* Used only when the build sets no version; define CMPI_VERSION before the first include to choose
   another. */
#define CMPI_VERSION 200
#endif

#if CMPI_VERSION == 200
/* Version 200 defines both macros, so code guarded by CMPI_VER_100 is compiled for 2.0 as well;
   CMPI_VER_200 alone marks what 1.0 lacks. */
#define CMPI_VER_200 1
#define CMPI_VER_100 1
#define CMPICurrentVersion CMPIVersion200
#elif CMPI_VERSION == 100
#define CMPI_VER_100 1
#define CMPICurrentVersion CMPIVersion100
#else
#error "CMPI_VERSION must be 100 or 200"
#endif

/* ---- linkage ----------------------------------------------------------- */

#if defined(_WIN32)
#define CMPI_EXPORT __declspec(dllexport)
#define CMPI_THREAD_CDECL __cdecl
#elif defined(__GNUC__) && __GNUC__ >= 4
/* Keeps the symbol visible to the dynamic loader even when the library is built with hidden
   visibility by default. */
#define CMPI_EXPORT __attribute__((visibility("default")))
#define CMPI_THREAD_CDECL
#else
#define CMPI_EXPORT
#define CMPI_THREAD_CDECL
#endif

#ifdef __cplusplus
/* C linkage stops C++ name mangling, so a factory function can be looked up by its plain name. */
#define CMPI_EXTERN_C extern "C" CMPI_EXPORT
#else
#define CMPI_EXTERN_C CMPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types ------------------------------------------------------- */

typedef unsigned char CMPIBoolean;
typedef unsigned short CMPIChar16;
typedef unsigned char CMPIUint8;
typedef unsigned short CMPIUint16;
typedef unsigned int CMPIUint32;
/* long long has 64 bits on the common 32-bit and 64-bit platforms, while long has 32 on 64-bit
   Windows; using long would change the ABI there. */
typedef unsigned long long CMPIUint64;
/* signed is spelled out because the signedness of plain char depends on the compiler and target. */
typedef signed char CMPISint8;
typedef short CMPISint16;
typedef signed int CMPISint32;
typedef long long CMPISint64;
typedef float CMPIReal32;
typedef double CMPIReal64;

/* Unsigned, so count - 1 wraps to a huge number when the count is 0; write loops as index < count. */
typedef unsigned int CMPICount;
typedef unsigned int CMPIFlags;
typedef unsigned short CMPIType;
/* Must stay unsigned: CMPI_badValue is 0x8000, the top bit of 16, and would turn negative in a
   signed short. */
typedef unsigned short CMPIValueState;

typedef void* CMPIMsgFileHandle;
typedef void CMPIGcStat;

/* ---- objects: every one is { handle, function table } ------------------ */

typedef struct _CMPIBroker CMPIBroker;
typedef struct _CMPIBrokerFT CMPIBrokerFT;
typedef struct _CMPIBrokerEncFT CMPIBrokerEncFT;
typedef struct _CMPIBrokerExtFT CMPIBrokerExtFT; /* never dereferenced here */
typedef struct _CMPIBrokerMemFT CMPIBrokerMemFT; /* never dereferenced here */

/* Declaring the names here lets CMPIValue point to objects before their structs and tables are
   defined in cmpift.h. */
typedef struct _CMPIContext CMPIContext;
typedef struct _CMPIContextFT CMPIContextFT;
typedef struct _CMPIResult CMPIResult;
typedef struct _CMPIResultFT CMPIResultFT;
typedef struct _CMPIString CMPIString;
typedef struct _CMPIStringFT CMPIStringFT;
typedef struct _CMPIObjectPath CMPIObjectPath;
typedef struct _CMPIObjectPathFT CMPIObjectPathFT;
typedef struct _CMPIInstance CMPIInstance;
typedef struct _CMPIInstanceFT CMPIInstanceFT;
typedef struct _CMPIDateTime CMPIDateTime;
typedef struct _CMPIDateTimeFT CMPIDateTimeFT;
typedef struct _CMPIArray CMPIArray;
typedef struct _CMPIArrayFT CMPIArrayFT;
typedef struct _CMPIEnumeration CMPIEnumeration;
typedef struct _CMPIEnumerationFT CMPIEnumerationFT;
typedef struct _CMPIArgs CMPIArgs;
typedef struct _CMPIArgsFT CMPIArgsFT;

/* Objects whose tables this provider never uses: layout only. */
typedef struct _CMPISelectExp CMPISelectExp;
typedef struct _CMPISelectExpFT CMPISelectExpFT;
typedef struct _CMPISelectCond CMPISelectCond;
typedef struct _CMPISelectCondFT CMPISelectCondFT;
typedef struct _CMPISubCond CMPISubCond;
typedef struct _CMPISubCondFT CMPISubCondFT;
typedef struct _CMPIPredicate CMPIPredicate;
typedef struct _CMPIPredicateFT CMPIPredicateFT;
typedef struct _CMPIError CMPIError;
typedef struct _CMPIErrorFT CMPIErrorFT;

typedef struct _CMPIInstanceMI CMPIInstanceMI;
typedef struct _CMPIInstanceMIFT CMPIInstanceMIFT;
typedef struct _CMPIAssociationMI CMPIAssociationMI;
typedef struct _CMPIAssociationMIFT CMPIAssociationMIFT;
typedef struct _CMPIMethodMI CMPIMethodMI;
typedef struct _CMPIMethodMIFT CMPIMethodMIFT;

/* ---- type codes (CMPIType) --------------------------------------------- */
/* Compare scalar codes for equality: the group codes coincide with member
 * codes (CMPI_UINT is CMPI_uint8, CMPI_SINT and CMPI_INTEGER are CMPI_sint8)
 * and the sint codes carry the uint bit. Mask only with CMPI_ARRAY. */

#define CMPI_null 0

#define CMPI_SIMPLE 2
#define CMPI_boolean 2
/* 3 contains the bit of CMPI_boolean (2), so a mask test for boolean would accept a char16 too. */
#define CMPI_char16 3

#define CMPI_REAL 8
#define CMPI_real32 8
#define CMPI_real64 0x0C

#define CMPI_UINT 0x80
#define CMPI_uint8 0x80
/* Each doubling of the width adds 0x10: 0x80, 0x90, 0xA0 and 0xB0 stand for 8, 16, 32 and 64 bits.
   The signed codes follow the same steps from 0xC0. */
#define CMPI_uint16 0x90
#define CMPI_uint32 0xA0
#define CMPI_uint64 0xB0

#define CMPI_SINT 0xC0
#define CMPI_sint8 0xC0
#define CMPI_sint16 0xD0
#define CMPI_sint32 0xE0
#define CMPI_sint64 0xF0
#define CMPI_INTEGER 0xC0

#define CMPI_ENC 0x1000
#define CMPI_instance 0x1000
/* From here the codes count up in steps of 0x100 and are not separate bits: CMPI_chars (0x1700)
   contains all bits of CMPI_string (0x1600), though their values are read from different union
   members. */
#define CMPI_ref 0x1100
#define CMPI_args 0x1200
#define CMPI_class 0x1300
#define CMPI_filter 0x1400
#define CMPI_enumeration 0x1500
#define CMPI_string 0x1600
#define CMPI_chars 0x1700
#define CMPI_dateTime 0x1800
#define CMPI_ptr 0x1900
#define CMPI_charsptr 0x1A00

/* A single bit that no scalar code uses. CMPI_stringA is 0x2000 | 0x1600 = 0x3600; clearing the
   bit gives back the element type 0x1600. */
#define CMPI_ARRAY 0x2000

#define CMPI_SIMPLEA (CMPI_ARRAY | CMPI_SIMPLE)
#define CMPI_booleanA (CMPI_ARRAY | CMPI_boolean)
#define CMPI_char16A (CMPI_ARRAY | CMPI_char16)
#define CMPI_REALA (CMPI_ARRAY | CMPI_REAL)
#define CMPI_real32A (CMPI_ARRAY | CMPI_real32)
#define CMPI_real64A (CMPI_ARRAY | CMPI_real64)
#define CMPI_UINTA (CMPI_ARRAY | CMPI_UINT)
#define CMPI_uint8A (CMPI_ARRAY | CMPI_uint8)
#define CMPI_uint16A (CMPI_ARRAY | CMPI_uint16)
#define CMPI_uint32A (CMPI_ARRAY | CMPI_uint32)
#define CMPI_uint64A (CMPI_ARRAY | CMPI_uint64)
#define CMPI_SINTA (CMPI_ARRAY | CMPI_SINT)
#define CMPI_sint8A (CMPI_ARRAY | CMPI_sint8)
#define CMPI_sint16A (CMPI_ARRAY | CMPI_sint16)
#define CMPI_sint32A (CMPI_ARRAY | CMPI_sint32)
#define CMPI_sint64A (CMPI_ARRAY | CMPI_sint64)
#define CMPI_INTEGERA (CMPI_ARRAY | CMPI_INTEGER)
#define CMPI_ENCA (CMPI_ARRAY | CMPI_ENC)
#define CMPI_stringA (CMPI_ARRAY | CMPI_string)
#define CMPI_charsA (CMPI_ARRAY | CMPI_chars)
#define CMPI_dateTimeA (CMPI_ARRAY | CMPI_dateTime)
#define CMPI_instanceA (CMPI_ARRAY | CMPI_instance)
#define CMPI_refA (CMPI_ARRAY | CMPI_ref)
#define CMPI_charsptrA (CMPI_ARRAY | CMPI_charsptr)

/* Key types are plain aliases: an integer key made with this name has the code 0xF0 and its value
   in sint64. */
#define CMPI_keyInteger CMPI_sint64
#define CMPI_keyString CMPI_string
#define CMPI_keyBoolean CMPI_boolean
#define CMPI_keyRef CMPI_ref

#ifndef CMPI_NO_SYNONYM_SUPPORT
/* Short aliases that may clash with other headers; define CMPI_NO_SYNONYM_SUPPORT before including
   to drop them. The union members with similar names stay either way. */
#define CMPI_Byte CMPI_sint8
#define CMPI_Short CMPI_sint16
#define CMPI_Int CMPI_sint32
#define CMPI_Long CMPI_sint64
#define CMPI_Float CMPI_real32
#define CMPI_Double CMPI_real64
#define CMPI_ByteA CMPI_sint8A
#define CMPI_ShortA CMPI_sint16A
#define CMPI_IntA CMPI_sint32A
#define CMPI_LongA CMPI_sint64A
#define CMPI_FloatA CMPI_real32A
#define CMPI_DoubleA CMPI_real64A
#endif

/* ---- value states (CMPIValueState): bit flags -------------------------- */

#define CMPI_goodValue 0
/* Good is 0 and cannot be found with a mask. A usable key may carry CMPI_keyValue, so comparing
   with CMPI_goodValue would reject it; test instead that none of null, not found and bad (together
   0x8500) is set. */
#define CMPI_nullValue 0x0100
#define CMPI_keyValue 0x0200
#define CMPI_notFound 0x0400
#define CMPI_badValue 0x8000

/* ---- return codes ------------------------------------------------------ */

typedef enum _CMPIrc {
    /* Success is 0, so a zero-initialized CMPIStatus reads as OK with no message. */
    CMPI_RC_OK = 0,
    CMPI_RC_ERR_FAILED = 1,
    CMPI_RC_ERR_ACCESS_DENIED = 2,
    CMPI_RC_ERR_INVALID_NAMESPACE = 3,
    CMPI_RC_ERR_INVALID_PARAMETER = 4,
    CMPI_RC_ERR_INVALID_CLASS = 5,
    CMPI_RC_ERR_NOT_FOUND = 6,
    CMPI_RC_ERR_NOT_SUPPORTED = 7,
    CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
    CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
    CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
    CMPI_RC_ERR_ALREADY_EXISTS = 11,
    CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
    CMPI_RC_ERR_TYPE_MISMATCH = 13,
    CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CMPI_RC_ERR_INVALID_QUERY = 15,
    CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
    CMPI_RC_DO_NOT_UNLOAD = 50, /* cleanup only */
    CMPI_RC_NEVER_UNLOAD = 51,  /* cleanup only */
    CMPI_RC_ERR_INVALID_HANDLE = 60,
    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
    CMPI_RC_ERROR_SYSTEM = 100,
    CMPI_RC_ERROR = 200
} CMPIrc;

/* ---- flags, context entries, severities -------------------------------- */

#define CMPI_FLAG_LocalOnly 1
/* The flags are single bits meant to be combined: LocalOnly with IncludeClassOrigin is 1 | 8 = 9. */
#define CMPI_FLAG_DeepInheritance 2
#define CMPI_FLAG_IncludeQualifiers 4
#define CMPI_FLAG_IncludeClassOrigin 8

/* These macros expand to the entry names as string literals, for use with the context's getEntry.
   Through the macro a misspelling fails to compile instead of asking for an unknown entry. */
#define CMPIPrincipal "CMPIPrincipal"
#define CMPIInvocationFlags "CMPIInvocationFlags"
#define CMPIInitNameSpace "CMPIInitNameSpace"
#define CMPIRole "CMPIRole"
#define CMPIAcceptLanguage "CMPIAcceptLanguage"
#define CMPIContentLanguage "CMPIContentLanguage"

typedef enum _CMPISeverity {
    CMPI_SEV_ERROR = 1,
    CMPI_SEV_INFO = 2,
    CMPI_SEV_WARNING = 3,
    CMPI_DEV_DEBUG = 4
} CMPISeverity;

typedef enum _CMPILevel { CMPI_LEV_INFO = 1, CMPI_LEV_WARNING = 2, CMPI_LEV_VERBOSE = 3 } CMPILevel;

/* Arguments of newCMPIError: int-sized enumerations whose values belong to
 * the object manager; this provider never makes an error object. */
typedef int CMPIErrorSeverity;
typedef int CMPIErrorProbableCause;

#define CMPI_MB_Class_0 0x00000001
/* The class masks are nested: 3 includes the bit of class 0, and 7 the bits of both. Test with
   (capabilities & mask) == mask; a non-zero result alone would take a class 0 broker for class 2. */
#define CMPI_MB_Class_1 0x00000003
#define CMPI_MB_Class_2 0x00000007
#define CMPI_MB_Supports_PropertyMI 0x00000100
#define CMPI_MB_Supports_IndicationMI 0x00000200
#define CMPI_MB_Supports_IndicationPolling 0x00000400
#define CMPI_MB_Supports_QueryNormalization 0x00000800
#define CMPI_MB_Supports_Qualifier 0x00001000
/* Contains the Qualifier bit 0x1000 as well, so this mask too needs the full comparison. */
#define CMPI_MB_Supports_Schema 0x00003000
#define CMPI_MB_Supports_MemEnhancements 0x00004000
#define CMPI_MB_Supports_Extended_Error 0x00008000

/* ---- values, data, status ---------------------------------------------- */

typedef struct _CMPIValuePtr {
    /* Pointer and count make this the largest member of CMPIValue. With 8-byte pointers it is
       padded to 16 bytes, which makes CMPIData 24: two 2-byte fields, 4 bytes of padding and the
       union. */
    void* ptr;
    CMPICount length;
} CMPIValuePtr;

/* A value argument (addKey, setProperty, ...) points to the member matching
 * its type, except CMPI_chars, where the argument itself is the char *. */
typedef union _CMPIValue {
    /* All members start at the same address, so read the one that matches the type code. On a
       big-endian machine, a number stored as uint32 and read as uint16 would give its upper half. */
    CMPIUint64 uint64;
    CMPIUint32 uint32;
    CMPIUint16 uint16;
    CMPIUint8 uint8;
    CMPISint64 sint64;
    CMPISint32 sint32;
    CMPISint16 sint16;
    CMPISint8 sint8;
    CMPIReal64 real64;
    CMPIReal32 real32;
    CMPIBoolean boolean;
    CMPIChar16 char16;
    CMPIInstance* inst;
    CMPIObjectPath* ref;
    CMPIArgs* args;
    CMPISelectExp* filter;
    /* Capitalized because enum is a keyword in C and C++. */
    CMPIEnumeration* Enum;
    CMPIArray* array;
    /* A broker object whose text is behind its handle, unlike chars below, which points to the
       characters directly; mixing up CMPI_string and CMPI_chars would read one as the other. */
    CMPIString* string;
    char* chars;
    CMPIDateTime* dateTime;
    CMPIValuePtr dataPtr;
    /* The capitalized numeric members share type and storage with the signed and real ones above:
       Byte is sint8, Long is sint64. */
    CMPISint8 Byte;
    CMPISint16 Short;
    CMPISint32 Int;
    CMPISint64 Long;
    CMPIReal32 Float;
    CMPIReal64 Double;
} CMPIValue;

typedef struct _CMPIData {
    CMPIType type;
    /* Check this before value: with a null, not found or bad state the type may still look right
       while the value means nothing. */
    CMPIValueState state;
    CMPIValue value;
} CMPIData;

/* A function type, not a pointer type; variables and parameters need CMPIAccessor*. */
typedef CMPIData CMPIAccessor(const char* name, void* parm);

typedef struct _CMPIStatus {
    /* The code comes first; initializers such as CMPIStatus{rc, msg} rely on this order. */
    CMPIrc rc;
    CMPIString* msg;
} CMPIStatus;

#ifdef __cplusplus
}
#endif

#endif /* PROVIDER_CMPI_CMPIDT_H */
