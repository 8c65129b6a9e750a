// SEL entries as IPMI_LogRecord object paths and instances: the texts.
#ifndef PROVIDER_LOG_RECORD_H
#define PROVIDER_LOG_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "provider/cmpi/cmpidt.h"
#include "provider/sel_entry.h"

namespace ipmi_provider {

// The names of the object path keys and instance properties.
namespace cim_name {
inline constexpr char kLogCreationClassName[] = "LogCreationClassName";
inline constexpr char kLogName[] = "LogName";
inline constexpr char kCreationClassName[] = "CreationClassName";
inline constexpr char kRecordId[] = "RecordId";
// One datetime, two spellings. The class (CIM_LogRecord's MessageTimestamp)
// and the instance property use a lower-case s; the path key has always been
// written with a capital S, and instance names that clients keep and compare
// byte for byte must stay as they were. Object managers match key and
// property names without regard to case, so both reach the same property.
inline constexpr char kMessageTimeStampKey[] = "MessageTimeStamp";
inline constexpr char kMessageTimestampProperty[] = "MessageTimestamp";
inline constexpr char kRecordData[] = "RecordData";
inline constexpr char kRecordFormat[] = "RecordFormat";
}  // namespace cim_name

// The RecordData text is 50 to 89 characters long.
inline constexpr std::size_t kRecordDataCapacity = 90;

// The RecordData text of an entry, NUL-terminated: every byte of the SEL
// event record in the layout that kRecordFormat declares. Returns its length.
std::size_t formatRecordData(std::span<const std::uint8_t, kSelEntrySize> entry,
                             char *out) noexcept;

inline constexpr char kRecordFormat[] =
    "*string IPMI_SensorNumber.IPMI_OwnerLUN.IPMI_OwnerID*uint8[2]IPMI_RecordID"
    "*uint8 IPMI_RecordType*uint8[4] IPMI_Timestamp*uint8[2]IPMI_GeneratorID"
    "*uint8 IPMI_EvMRev*uint8 IPMI_SensorType*uint8IPMI_SensorNumber"
    "*boolean IPMI_AssertionEvent*uint8 IPMI_EventType*uint8IPMI_EventData1"
    "*uint8 IPMI_EventData2*uint8 IPMI_EventData3*uint32 IANA*";

// The record ID a getInstance key asks for: any CMPI integer 0..65535, or a
// string or chars of decimal digits only, 0..65535. Anything else (missing,
// null or bad state, other type, not a number, out of range) asks for none.
std::optional<std::uint16_t> requestedRecordId(const CMPIData &key) noexcept;

}  // namespace ipmi_provider

#endif  // PROVIDER_LOG_RECORD_H
