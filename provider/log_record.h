// SEL entries as IPMI_LogRecord object paths and instances: the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "provider/cmpi/cmpidt.h"
#include "provider/sel_entry.h"

namespace ipmi_provider {

// The names of the object path keys and instance properties.
namespace cim_name {
inline constexpr char log_creation_class_name[] = "LogCreationClassName";
inline constexpr char log_name[] = "LogName";
inline constexpr char creation_class_name[] = "CreationClassName";
inline constexpr char record_id[] = "RecordId";
// One datetime, two spellings. The class (CIM_LogRecord's MessageTimestamp)
// and the instance property use a lower-case s; the path key is written with
// a capital S, as the instance names that clients keep and compare byte for
// byte carry it. Object managers match key and property names without
// regard to case, so both reach the same property.
inline constexpr char message_time_stamp_key[] = "MessageTimeStamp";
inline constexpr char message_timestamp_property[] = "MessageTimestamp";
inline constexpr char record_data[] = "RecordData";
inline constexpr char record_format[] = "RecordFormat";
} // namespace cim_name

// The RecordId text: the record ID in decimal as printf's "%u" spells it (1
// to 5 digits, no leading zeros), NUL-terminated.
inline constexpr std::size_t record_id_capacity = 10;
void format_record_id(std::uint16_t record_id, char (&out)[record_id_capacity]) noexcept;

// The RecordData text is 50 to 89 characters long.
inline constexpr std::size_t record_data_capacity = 90;

// The RecordData text of an entry, NUL-terminated: every byte of the SEL
// event record in the layout that record_format declares. Returns its length.
std::size_t format_record_data(std::span<const std::uint8_t, sel_entry_size> entry, char* out) noexcept;

inline constexpr char record_format[] = "*string IPMI_SensorNumber.IPMI_OwnerLUN.IPMI_OwnerID*uint8[2]IPMI_RecordID"
                                        "*uint8 IPMI_RecordType*uint8[4] IPMI_Timestamp*uint8[2]IPMI_GeneratorID"
                                        "*uint8 IPMI_EvMRev*uint8 IPMI_SensorType*uint8IPMI_SensorNumber"
                                        "*boolean IPMI_AssertionEvent*uint8 IPMI_EventType*uint8IPMI_EventData1"
                                        "*uint8 IPMI_EventData2*uint8 IPMI_EventData3*uint32 IANA*";

// The record ID a getInstance key asks for: any CMPI integer 0..65535, or a
// string or chars of decimal digits only, 0..65535. Anything else (missing,
// null or bad state, other type, not a number, out of range) asks for none.
std::optional<std::uint16_t> requested_record_id(const CMPIData& key) noexcept;

} // namespace ipmi_provider
