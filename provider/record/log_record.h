// SEL entries as IPMI_LogRecord object paths and instances, and the record
// key a request names: one construction for the record provider and for the
// association that leads from the log to its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"
#include "provider/sel/sel_entry.h"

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

// The class the record provider serves, and the log every record names in
// its keys (class and name) and the class it names as its own.
inline constexpr char record_class_name[] = "IPMI_LogRecord";
inline constexpr char record_log_class_name[] = "CIM_RecordLog";
inline constexpr char record_log_name[] = "IPMI SEL";
inline constexpr char record_creation_class_name[] = "CIM_LogRecord";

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

// The datetime object of a SEL timestamp (seconds since 1970-01-01
// 00:00:00), made by broker from its CIM datetime text; not tested.
CMPIDateTime* new_sel_date_time(const CMPIBroker* broker, std::uint32_t seconds);

// The object path of entry with its five keys, in class_name and
// name_space: nullptr when the broker makes no path, the path without keys
// when it makes one without handle. The datetime is made first, also when no
// path can be made.
CMPIObjectPath* make_record_path(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                 const SelEntry& entry);

// The instance of entry made from path with the seven properties that
// wanted asks for: nullptr when path is not built, the broker's result as it
// came when it makes no instance.
CMPIInstance* make_record_instance(const CMPIBroker* broker, CMPIObjectPath* path, const SelEntry& entry,
                                   const PropertyList& wanted);

// Whether path names a record of the SEL's log: of the record class, with
// the log's class and name and the records' creation class in its keys.
// Its RecordId is the SEL's to answer (requested_record_id).
bool names_record_of_the_log(const CMPIObjectPath* path) noexcept;

} // namespace ipmi_provider
