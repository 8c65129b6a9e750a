/*
 * CMPI 2.0 function tables: the broker's, the objects' and those of the
 * instance, association and method providers.
 *
 * Every slot sits in its place, also those this provider never calls, so an
 * object manager built against CMPI 2.0 and this provider agree on each
 * offset. Every table except CMPIBrokerFT starts with an int ftVersion; slots
 * marked 2.0 may be NULL in a broker that installs an older table, so check
 * them before calling. Objects made by the broker's eft->new... functions
 * belong to the broker; clone() results must be released by their caller.
 */
#ifndef PROVIDER_CMPI_CMPIFT_H
#define PROVIDER_CMPI_CMPIFT_H

#include "cmpidt.h" /* beside this file, in the source tree and installed */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- broker ------------------------------------------------------------ */

struct _CMPIBroker {
    /* Private to the object manager. Providers pass the whole broker as the first argument of each
       call, as in broker->eft->newString(broker, ...), so that it can find its own state again. */
    void* hdl;
    CMPIBrokerFT* bft;
    CMPIBrokerEncFT* eft;
    /* Held only as a pointer, but it must stay so that mft keeps its offset. */
    CMPIBrokerExtFT* xft;
    CMPIBrokerMemFT* mft; /* 2.0; NULL in common brokers */
};

/* Up-calls into the object manager. Note that getInstance precedes
 * enumerateInstances here, unlike in CMPIInstanceMIFT. */
struct _CMPIBrokerFT {
    /* This table starts with the CMPI_MB_ capability bits, not an ftVersion; code that treats
       tables alike must not read a version from its first field. */
    unsigned int brokerCapabilities;
    unsigned int brokerVersion;
    const char* brokerName;
    /* Call this on the thread that already has a context; the context it returns is for the new
       thread to pass to attachThread. */
    CMPIContext* (*prepareAttachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
    /* A thread the provider starts itself must attach before its first other broker call, and call
       detachThread with the same context before it ends. */
    CMPIStatus (*attachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
    CMPIStatus (*detachThread)(const CMPIBroker* mb, const CMPIContext* ctx);
    CMPIStatus (*deliverIndication)(const CMPIBroker* mb, const CMPIContext* ctx, const char* ns,
                                    const CMPIInstance* ind);
    CMPIEnumeration* (*enumerateInstanceNames)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                               CMPIStatus* rc);
    /* The trailing CMPIStatus pointer of the broker and object calls is an output that may be NULL
       when the caller does not need it; failure must then be seen from the returned object or data
       state. */
    CMPIInstance* (*getInstance)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                 const char** properties, CMPIStatus* rc);
    /* Returns the path of the new instance directly, while a provider's own createInstance returns
       a status and hands the path to its result. */
    CMPIObjectPath* (*createInstance)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                      const CMPIInstance* inst, CMPIStatus* rc);
    CMPIStatus (*modifyInstance)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                 const CMPIInstance* inst, const char** properties);
    CMPIStatus (*deleteInstance)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op);
    CMPIEnumeration* (*execQuery)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                  const char* query, const char* lang, CMPIStatus* rc);
    CMPIEnumeration* (*enumerateInstances)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                           const char** properties, CMPIStatus* rc);
    /* Gives the objects at the other end of an association, while references below gives the
       association instances themselves. */
    CMPIEnumeration* (*associators)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                    const char* assocClass, const char* resultClass, const char* role,
                                    const char* resultRole, const char** properties, CMPIStatus* rc);
    /* Same filters as associators but no property list, because only paths come back. */
    CMPIEnumeration* (*associatorNames)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                        const char* assocClass, const char* resultClass, const char* role,
                                        const char* resultRole, CMPIStatus* rc);
    CMPIEnumeration* (*references)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                   const char* resultClass, const char* role, const char** properties, CMPIStatus* rc);
    CMPIEnumeration* (*referenceNames)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                       const char* resultClass, const char* role, CMPIStatus* rc);
    /* Two outcomes are kept apart: rc tells whether the call itself worked, the returned data is
       what the method returned. Output arguments are put into out, which the caller must create
       first, for example with newArgs. */
    CMPIData (*invokeMethod)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op, const char* method,
                             const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc);
    CMPIStatus (*setProperty)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op, const char* name,
                              const CMPIValue* value, CMPIType type);
    CMPIData (*getProperty)(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op, const char* name,
                            CMPIStatus* rc);
};

/* Object factories and type services. */
struct _CMPIBrokerEncFT {
    int ftVersion;
    /* Takes namespace and class from op, so the path has to be made first. */
    CMPIInstance* (*newInstance)(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc);
    /* The new path has a namespace and class but no keys; add them with addKey before using it to
       name an instance. */
    CMPIObjectPath* (*newObjectPath)(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc);
    CMPIArgs* (*newArgs)(const CMPIBroker* mb, CMPIStatus* rc);
    /* Turns plain characters into a broker string, as CMPIStatus.msg needs; failed_status uses it
       with a NULL rc. */
    CMPIString* (*newString)(const CMPIBroker* mb, const char* data, CMPIStatus* rc);
    /* max sets the number of elements and type the kind of each one; the elements are then filled
       with setElementAt. */
    CMPIArray* (*newArray)(const CMPIBroker* mb, CMPICount max, CMPIType type, CMPIStatus* rc);
    /* Gives the current time; use one of the two calls below for a given time or a duration. */
    CMPIDateTime* (*newDateTime)(const CMPIBroker* mb, CMPIStatus* rc);
    /* binTime: microseconds since 1970-01-01 00:00 GMT, or a duration when interval. */
    CMPIDateTime* (*newDateTimeFromBinary)(const CMPIBroker* mb, CMPIUint64 binTime, CMPIBoolean interval,
                                           CMPIStatus* rc);
    /* utcTime: a CIM datetime text. */
    CMPIDateTime* (*newDateTimeFromChars)(const CMPIBroker* mb, const char* utcTime, CMPIStatus* rc);
    CMPISelectExp* (*newSelectExp)(const CMPIBroker* mb, const char* query, const char* lang, CMPIArray** projection,
                                   CMPIStatus* st);
    /* True for a derived class as well, so it answers more than comparing class names with
       same_cim_name, which knows nothing of inheritance. */
    CMPIBoolean (*classPathIsA)(const CMPIBroker* mb, const CMPIObjectPath* op, const char* type, CMPIStatus* rc);
    CMPIString* (*toString)(const CMPIBroker* mb, const void* object, CMPIStatus* rc);
    /* object is an untyped pointer, so the compiler accepts anything here; pass only a CMPI
       object. */
    CMPIBoolean (*isOfType)(const CMPIBroker* mb, const void* object, const char* type, CMPIStatus* rc);
    CMPIString* (*getType)(const CMPIBroker* mb, const void* object, CMPIStatus* rc);
    /* The arguments after count are not checked by the compiler; count must agree with what is
       passed, or the broker reads arguments that are not there. */
    CMPIString* (*getMessage)(const CMPIBroker* mb, const char* msgId, const char* defMsg, CMPIStatus* rc,
                              CMPICount count, ...);
    /* The message can be given as plain characters in text or as a broker string in string.
       severity is an int that takes the CMPISeverity values. */
    CMPIStatus (*logMessage)(const CMPIBroker* mb, int severity, const char* id, const char* text,
                             const CMPIString* string);
    /* level takes the CMPILevel values, where a higher number means more detail. */
    CMPIStatus (*trace)(const CMPIBroker* mb, int level, const char* component, const char* text,
                        const CMPIString* string);
    /* 2.0 */
    CMPIError* (*newCMPIError)(const CMPIBroker* mb, const char* owner, const char* msgID, const char* msg,
                               const CMPIErrorSeverity sev, const CMPIErrorProbableCause pc, const CMPIrc cimStatusCode,
                               CMPIStatus* rc);
    /* Stores a handle through msgFileHandle, which getMessage2 takes to look up messages; give it
       back with closeMessageFile when done. */
    CMPIStatus (*openMessageFile)(const CMPIBroker* mb, const char* msgFile, CMPIMsgFileHandle* msgFileHandle);
    CMPIStatus (*closeMessageFile)(const CMPIBroker* mb, const CMPIMsgFileHandle msgFileHandle);
    CMPIString* (*getMessage2)(const CMPIBroker* mb, const char* msgId, const CMPIMsgFileHandle msgFileHandle,
                               const char* defMsg, CMPIStatus* rc, CMPICount count, ...);
};

/* ---- objects ----------------------------------------------------------- */

struct _CMPIContext {
    void* hdl;
    /* Calls go through the object's own table with the object as first argument:
       ctx->ft->getEntry(ctx, ...). The other objects below work the same way. */
    CMPIContextFT* ft;
};

struct _CMPIContextFT {
    /* Tells which version of the table the broker filled in, and so which of the later slots can
       be expected. */
    int ftVersion;
    /* Meant for objects obtained from clone; releasing one that the broker still owns would leave
       it with a dangling object. */
    CMPIStatus (*release)(CMPIContext* ctx);
    CMPIContext* (*clone)(const CMPIContext* ctx, CMPIStatus* rc);
    /* name is one of the context entry names from cmpidt.h, such as CMPIInvocationFlags. */
    CMPIData (*getEntry)(const CMPIContext* ctx, const char* name, CMPIStatus* rc);
    /* index counts from 0 and must be below getEntryCount. The entry's name comes back through
       name, which makes it possible to list entries without knowing them. The other getters ending
       in At work alike. */
    CMPIData (*getEntryAt)(const CMPIContext* ctx, CMPICount index, CMPIString** name, CMPIStatus* rc);
    CMPICount (*getEntryCount)(const CMPIContext* ctx, CMPIStatus* rc);
    /* ctx is const although an entry is added: const covers only the pair of handle and table, not
       the data behind the handle. Other setters below do the same. */
    CMPIStatus (*addEntry)(const CMPIContext* ctx, const char* name, const CMPIValue* value, const CMPIType type);
};

/* The result handed to an MI operation: never release or clone it. */
struct _CMPIResult {
    void* hdl;
    CMPIResultFT* ft;
};

struct _CMPIResultFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIResult* rslt);
    CMPIResult* (*clone)(const CMPIResult* rslt, CMPIStatus* rc);
    /* For values that are neither instances nor paths, such as a method's return value; type tells
       which member of value to read. */
    CMPIStatus (*returnData)(const CMPIResult* rslt, const CMPIValue* value, const CMPIType type);
    /* Call once for each instance found, which lets a provider send results while it walks its
       data instead of collecting them first. */
    CMPIStatus (*returnInstance)(const CMPIResult* rslt, const CMPIInstance* inst);
    CMPIStatus (*returnObjectPath)(const CMPIResult* rslt, const CMPIObjectPath* ref);
    /* Ends the sequence: call it after the last returned item, also when there was none, since an
       empty result is still a complete one. */
    CMPIStatus (*returnDone)(const CMPIResult* rslt);
    CMPIStatus (*returnError)(const CMPIResult* rslt, const CMPIError* er); /* 2.0 */
};

/* hdl is the NUL-terminated character data (it may be NULL). */
struct _CMPIString {
    void* hdl;
    CMPIStringFT* ft;
};

struct _CMPIStringFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIString* st);
    CMPIString* (*clone)(const CMPIString* st, CMPIStatus* rc);
    /* The characters belong to the string object: do not free them, and copy them if they must
       outlive it. */
    const char* (*getCharPtr)(const CMPIString* st, CMPIStatus* rc);
};

struct _CMPIDateTime {
    void* hdl;
    CMPIDateTimeFT* ft;
};

struct _CMPIDateTimeFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIDateTime* dt);
    CMPIDateTime* (*clone)(const CMPIDateTime* dt, CMPIStatus* rc);
    /* Microseconds for both kinds of value: 1,000,000 is one second after the epoch or a duration
       of one second. Ask isInterval to tell which. */
    CMPIUint64 (*getBinaryFormat)(const CMPIDateTime* dt, CMPIStatus* rc);
    /* Returns the CIM datetime text, which has a fixed length of 25 characters for times and
       intervals alike. */
    CMPIString* (*getStringFormat)(const CMPIDateTime* dt, CMPIStatus* rc);
    CMPIBoolean (*isInterval)(const CMPIDateTime* dt, CMPIStatus* rc);
};

struct _CMPIArray {
    void* hdl;
    CMPIArrayFT* ft;
};

struct _CMPIArrayFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIArray* ar);
    CMPIArray* (*clone)(const CMPIArray* ar, CMPIStatus* rc);
    CMPICount (*getSize)(const CMPIArray* ar, CMPIStatus* rc);
    /* The type of the elements, which tells which union member to read from getElementAt. */
    CMPIType (*getSimpleType)(const CMPIArray* ar, CMPIStatus* rc);
    /* Valid indexes run from 0 to getSize - 1; an array of size 0 has none. */
    CMPIData (*getElementAt)(const CMPIArray* ar, CMPICount index, CMPIStatus* rc);
    /* Replaces an element in place and does not grow the array, so index must be below the size
       given to newArray; type must match the array's element type. */
    CMPIStatus (*setElementAt)(CMPIArray* ar, CMPICount index, const CMPIValue* value, CMPIType type);
};

struct _CMPIEnumeration {
    void* hdl;
    CMPIEnumerationFT* ft;
};

struct _CMPIEnumerationFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIEnumeration* en);
    CMPIEnumeration* (*clone)(const CMPIEnumeration* en, CMPIStatus* rc);
    /* Moves the enumeration on by one, even though en is const; call hasNext first, and keep the
       data if it is needed again. */
    CMPIData (*getNext)(const CMPIEnumeration* en, CMPIStatus* rc);
    CMPIBoolean (*hasNext)(const CMPIEnumeration* en, CMPIStatus* rc);
    CMPIArray* (*toArray)(const CMPIEnumeration* en, CMPIStatus* rc);
};

struct _CMPIArgs {
    void* hdl;
    CMPIArgsFT* ft;
};

struct _CMPIArgsFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIArgs* as);
    CMPIArgs* (*clone)(const CMPIArgs* as, CMPIStatus* rc);
    /* type must match the member that value points to, since the broker has no other way to know
       how many bytes to read. */
    CMPIStatus (*addArg)(const CMPIArgs* as, const char* name, const CMPIValue* value, const CMPIType type);
    /* Looks up by name, so the order in which the caller added the arguments does not matter.
       Check the state of the data before using an optional argument. */
    CMPIData (*getArg)(const CMPIArgs* as, const char* name, CMPIStatus* rc);
    CMPIData (*getArgAt)(const CMPIArgs* as, CMPICount index, CMPIString** name, CMPIStatus* rc);
    CMPICount (*getArgCount)(const CMPIArgs* as, CMPIStatus* rc);
};

struct _CMPIInstance {
    void* hdl;
    CMPIInstanceFT* ft;
};

struct _CMPIInstanceFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIInstance* inst);
    CMPIInstance* (*clone)(const CMPIInstance* inst, CMPIStatus* rc);
    /* Returns data by value; look at its state before its value, as for keys. */
    CMPIData (*getProperty)(const CMPIInstance* inst, const char* name, CMPIStatus* rc);
    CMPIData (*getPropertyAt)(const CMPIInstance* inst, CMPICount index, CMPIString** name, CMPIStatus* rc);
    CMPICount (*getPropertyCount)(const CMPIInstance* inst, CMPIStatus* rc);
    /* value points to the member for type, such as a CMPIUint16 for CMPI_uint16. With CMPI_chars
       the text's address itself is passed, which is what chars_value casts. */
    CMPIStatus (*setProperty)(const CMPIInstance* inst, const char* name, const CMPIValue* value, CMPIType type);
    CMPIObjectPath* (*getObjectPath)(const CMPIInstance* inst, CMPIStatus* rc);
    /* keys is deprecated: pass NULL. */
    CMPIStatus (*setPropertyFilter)(CMPIInstance* inst, const char** propertyList, const char** keys);
    /* Replaces the path the instance was created with; getObjectPath reads it back. */
    CMPIStatus (*setObjectPath)(CMPIInstance* inst, const CMPIObjectPath* op);
    CMPIStatus (*setPropertyWithOrigin)(const CMPIInstance* inst, const char* name, const CMPIValue* value,
                                        const CMPIType type, const char* origin); /* 2.0 */
};

struct _CMPIObjectPath {
    void* hdl;
    CMPIObjectPathFT* ft;
};

struct _CMPIObjectPathFT {
    int ftVersion;
    CMPIStatus (*release)(CMPIObjectPath* op);
    CMPIObjectPath* (*clone)(const CMPIObjectPath* op, CMPIStatus* rc);
    CMPIStatus (*setNameSpace)(CMPIObjectPath* op, const char* ns);
    /* The result may be NULL or a string without character data; RequestNamespace checks both and
       keeps the text so that the broker is asked once. */
    CMPIString* (*getNameSpace)(const CMPIObjectPath* op, CMPIStatus* rc);
    CMPIStatus (*setHostname)(CMPIObjectPath* op, const char* hn);
    CMPIString* (*getHostname)(const CMPIObjectPath* op, CMPIStatus* rc);
    CMPIStatus (*setClassName)(CMPIObjectPath* op, const char* cn);
    /* class_name_of reads the text straight from the handle of this string and gives nullopt if
       there is none. */
    CMPIString* (*getClassName)(const CMPIObjectPath* op, CMPIStatus* rc);
    /* Keys are added one at a time. For CMPI_ref the value holds a pointer to another path, as the
       two ends of an association need. */
    CMPIStatus (*addKey)(CMPIObjectPath* op, const char* name, const CMPIValue* value, const CMPIType type);
    /* A missing key can be told from the state of the returned data, so key_text and reference_key
       pass NULL for rc and still reject it. */
    CMPIData (*getKey)(const CMPIObjectPath* op, const char* name, CMPIStatus* rc);
    CMPIData (*getKeyAt)(const CMPIObjectPath* op, CMPICount index, CMPIString** name, CMPIStatus* rc);
    CMPICount (*getKeyCount)(const CMPIObjectPath* op, CMPIStatus* rc);
    /* Copies the namespace and leaves the host alone; the next call copies both. */
    CMPIStatus (*setNameSpaceFromObjectPath)(CMPIObjectPath* op, const CMPIObjectPath* src);
    CMPIStatus (*setHostAndNameSpaceFromObjectPath)(CMPIObjectPath* op, const CMPIObjectPath* src);
    /* Qualifier getters: NULL in common brokers. */
    CMPIData (*getClassQualifier)(const CMPIObjectPath* op, const char* qName, CMPIStatus* rc);
    CMPIData (*getPropertyQualifier)(const CMPIObjectPath* op, const char* pName, const char* qName, CMPIStatus* rc);
    CMPIData (*getMethodQualifier)(const CMPIObjectPath* op, const char* methodName, const char* qName, CMPIStatus* rc);
    CMPIData (*getParameterQualifier)(const CMPIObjectPath* op, const char* mName, const char* pName, const char* qName,
                                      CMPIStatus* rc);
    CMPIString* (*toString)(const CMPIObjectPath* op, CMPIStatus* rc);
};

/* ---- instance provider ------------------------------------------------- */

/* What an instance provider's factory returns; the object manager calls the
 * operations through ft. */
struct _CMPIInstanceMI {
    /* Belongs to the provider, not the object manager, which only hands the struct back as mi on
       each call; it can lead to the provider's own state. */
    const void* hdl;
    CMPIInstanceMIFT* ft;
};

/* properties: NULL (all) or a NULL-terminated list. */
struct _CMPIInstanceMIFT {
    /* Describes the table's layout to the object manager, while miVersion is the version of the
       provider itself. */
    int ftVersion;
    int miVersion;
    const char* miName;
    /* Called before the provider is unloaded. terminating is non-zero when the object manager is
       shutting down; otherwise the provider may answer CMPI_RC_DO_NOT_UNLOAD or
       CMPI_RC_NEVER_UNLOAD to stay loaded. */
    CMPIStatus (*cleanup)(CMPIInstanceMI* mi, const CMPIContext* ctx, CMPIBoolean terminating);
    CMPIStatus (*enumerateInstanceNames)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                         const CMPIObjectPath* op);
    /* Has exactly the same type as getInstance in the next slot, so swapping the two in a table's
       initializer compiles without a message and sends each request to the wrong function. */
    CMPIStatus (*enumerateInstances)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                     const CMPIObjectPath* op, const char** properties);
    CMPIStatus (*getInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* op, const char** properties);
    /* On success the provider gives the new instance's path to rslt with returnObjectPath and then
       calls returnDone. */
    CMPIStatus (*createInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* op, const CMPIInstance* inst);
    /* op names the instance to change and inst carries the new values; with a property list only
       the listed ones are to be changed. */
    CMPIStatus (*modifyInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* op, const CMPIInstance* inst, const char** properties);
    CMPIStatus (*deleteInstance)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* op);
    /* lang names the language of query. The slot needs a function even in a provider without
       queries, which can answer CMPI_RC_ERR_NOT_SUPPORTED. */
    CMPIStatus (*execQuery)(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                            const CMPIObjectPath* op, const char* query, const char* lang);
};

/* ---- association provider ---------------------------------------------- */

/* What an association provider's factory returns. */
struct _CMPIAssociationMI {
    const void* hdl;
    CMPIAssociationMIFT* ft;
};

/* op is the source object; assocClass, resultClass, role and resultRole are
 * NULL when the request names none. In references and referenceNames,
 * resultClass names the association class. */
struct _CMPIAssociationMIFT {
    int ftVersion;
    int miVersion;
    const char* miName;
    /* Separate from the cleanup of an instance or method provider in the same library: each table
       has its own, so state they share must not be freed before the last one is done. */
    CMPIStatus (*cleanup)(CMPIAssociationMI* mi, const CMPIContext* ctx, CMPIBoolean terminating);
    /* The four filters are all const char* in a row, so the compiler does not notice a wrong
       order. role is the part op plays in the association, resultRole the part of the object
       returned. */
    CMPIStatus (*associators)(CMPIAssociationMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                              const CMPIObjectPath* op, const char* assocClass, const char* resultClass,
                              const char* role, const char* resultRole, const char** properties);
    CMPIStatus (*associatorNames)(CMPIAssociationMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                  const CMPIObjectPath* op, const char* assocClass, const char* resultClass,
                                  const char* role, const char* resultRole);
    /* Only two filters here, and still interchangeable to the compiler: the class comes before the
       role. */
    CMPIStatus (*references)(CMPIAssociationMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                             const CMPIObjectPath* op, const char* resultClass, const char* role,
                             const char** properties);
    /* Like references, but the provider returns paths to rslt instead of instances, so there is no
       property list. */
    CMPIStatus (*referenceNames)(CMPIAssociationMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* op, const char* resultClass, const char* role);
};

/* ---- method provider --------------------------------------------------- */

/* What a method provider's factory returns. */
struct _CMPIMethodMI {
    const void* hdl;
    CMPIMethodMIFT* ft;
};

/* The method's return value goes to the result (returnData), its output
 * arguments into out. */
struct _CMPIMethodMIFT {
    int ftVersion;
    int miVersion;
    const char* miName;
    CMPIStatus (*cleanup)(CMPIMethodMI* mi, const CMPIContext* ctx, CMPIBoolean terminating);
    /* One function serves all methods of the class, so it must tell them apart by method, without
       regard to case. The returned status reports whether the call could be carried out; a
       method's own failure code is data for rslt. */
    CMPIStatus (*invokeMethod)(CMPIMethodMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                               const CMPIObjectPath* op, const char* method, const CMPIArgs* in, CMPIArgs* out);
};

#ifdef __cplusplus
}
#endif

#endif /* PROVIDER_CMPI_CMPIFT_H */
