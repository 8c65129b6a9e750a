/*
 * Converts raw SEL entries into CIM object paths and instances, and request keys back into record
 * IDs. Both builders format the entry's values into stack buffers and pass them through
 * set_identity, which writes the five identifying names by way of a callable wrapping either
 * addKey or setProperty; the instance then gains the record's data text and its format. For
 * requests, one function reduces the different CMPI key types to a 16-bit ID and another checks
 * that the remaining keys name this log. Nothing is stored between calls, and the broker objects
 * are returned to the caller even when they have no handle.
 */
#include "provider/record/log_record.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "provider/log_record/provider_api.h"
#include "provider/timestamp/digits.h"
#include "provider/timestamp/timestamp.h"

namespace ipmi_provider {
namespace {

// Writes no terminator and checks no room; the returned pointer is where the next piece goes, so
// the caller sizes the buffer and ends the text.
char* put_text(char* out, std::string_view text) noexcept
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The broker expects the address of a union whose member is the datetime pointer, and a pointer
// variable has that same first-bytes layout. The parameter is a reference so that the address is
// the caller's variable and not a temporary copy; the result is good only while that variable
// lives.
const CMPIValue* date_time_value(CMPIDateTime* const& date_time)
{
    return reinterpret_cast<const CMPIValue*>(&date_time);
}

// Digits only, at least one, value 0..65535.
std::optional<std::uint16_t> parse_record_id(const char* text) noexcept
{
    // Null is accepted here so that both the chars key and a string key with a null handle can be
    // passed in untested.
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        // The limit is tested after each digit, so value is at most 65535 before the next
        // multiplication and at most 655359 after it, which cannot overflow 32 bits. "70000"
        // reaches 7000 after four digits and is refused at the fifth; "00258" gives 258.
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        if (value > std::numeric_limits<std::uint16_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

template <class Integer>
std::optional<std::uint16_t> in_record_id_range(Integer value) noexcept
{
    // Compared at 64 bits before narrowing: 0x100000102 is refused here, whereas narrowing first
    // would turn it into 258.
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The record's identity in the order the class lists it: the four texts,
// then the datetime, which make_date_time() makes only once the texts are
// set. set(name, value, type) is the path's addKey or the instance's
// setProperty; date_time_name is the datetime's spelling for the one or the
// other (see cim_name).
template <class Set, class MakeDateTime>
void set_identity(Set set, const char* record_id, const char* date_time_name, MakeDateTime make_date_time)
{
    set(cim_name::log_creation_class_name, chars_value(record_log_class_name), CMPI_chars);
    set(cim_name::log_name, chars_value(record_log_name), CMPI_chars);
    // The record's creation class is this constant, not the path's class name.
    set(cim_name::creation_class_name, chars_value(record_creation_class_name), CMPI_chars);
    set(cim_name::record_id, chars_value(record_id), CMPI_chars);
    // A named local is needed because date_time_value passes on its address, which has to stay
    // valid during the set call. It may be null when the property is not wanted; set then drops it
    // by name.
    CMPIDateTime* const date_time = make_date_time();
    set(date_time_name, date_time_value(date_time), CMPI_dateTime);
}

} // namespace

void format_record_id(std::uint16_t record_id, char (&out)[record_id_capacity]) noexcept
{
    *put_decimal(out, record_id) = '\0';
}

std::size_t format_record_data(std::span<const std::uint8_t, sel_entry_size> entry, char* out) noexcept
{
    namespace at = sel_field;
    const RecordBytes e = record_of(entry);
    // Holds two fields: bit 7 is the event direction and the lower seven bits are the event type.
    const std::uint8_t dir_type = e[at::event_dir_type];
    char* p = out;
    *p++ = '*';
    p = put_decimal(p, e[at::sensor_number]);
    p = put_text(p, ".0.");
    // The record ID is written twice: here as one number, then byte by byte in stored order. Bytes
    // 2 and 1 give 1 * 256 + 2 = 258 here and "2 1" in the next field.
    p = put_decimal(p, load_le16(e, at::record_id));
    *p++ = '*';
    p = put_decimal(p, e[at::record_id]);
    *p++ = ' ';
    p = put_decimal(p, e[at::record_id + 1]);
    *p++ = '*';
    p = put_decimal(p, e[at::record_type]);
    // The asterisk opens the field and spaces separate its bytes, so bytes 0, 16, 94, 95 become
    // "*0 16 94 95".
    for (std::size_t i = 0; i < 4; ++i) {
        *p++ = i == 0 ? '*' : ' ';
        p = put_decimal(p, e[at::timestamp + i]);
    }
    *p++ = '*';
    p = put_decimal(p, e[at::generator_id]);
    *p++ = ' ';
    p = put_decimal(p, e[at::generator_id + 1]);
    // The sensor number already stands at the start of the text; record_format lists it a second
    // time after the sensor type, so it is repeated.
    for (std::size_t field : {at::evm_revision, at::sensor_type, at::sensor_number}) {
        *p++ = '*';
        p = put_decimal(p, e[field]);
    }
    // Bit 7 clear: an assertion event.
    p = put_text(p, (dir_type & 0x80) == 0 ? "*true*" : "*false*");
    // With the direction bit masked off, 129 reads as "*false*1" and 111 as "*true*111".
    p = put_decimal(p, dir_type & 0x7Fu);
    for (std::size_t field : {at::event_data1, at::event_data2, at::event_data3}) {
        *p++ = '*';
        p = put_decimal(p, e[field]);
    }
    // The closing field, IANA in record_format, is a constant and does not come from the entry.
    p = put_text(p, "*32473*");
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

std::optional<std::uint16_t> requested_record_id(const CMPIData& key) noexcept
{
    // The state is tested before the union is read, since a null or bad state says nothing valid
    // about its contents.
    if (!holds_value(key))
        return std::nullopt;
    switch (key.type) {
    // The two unsigned types that cannot exceed 65535 skip the range check the wider and signed
    // ones need.
    case CMPI_uint8:
        return key.value.uint8;
    case CMPI_uint16:
        return key.value.uint16;
    case CMPI_uint32:
        return in_record_id_range(key.value.uint32);
    case CMPI_uint64:
        return in_record_id_range(key.value.uint64);
    case CMPI_sint8:
        return in_record_id_range(key.value.sint8);
    case CMPI_sint16:
        return in_record_id_range(key.value.sint16);
    case CMPI_sint32:
        return in_record_id_range(key.value.sint32);
    case CMPI_sint64:
        return in_record_id_range(key.value.sint64);
    // The text is taken directly from the string object's handle, without a broker call; a null
    // handle is caught by parse_record_id.
    case CMPI_string:
        return key.value.string != nullptr ? parse_record_id(static_cast<const char*>(key.value.string->hdl))
                                           : std::nullopt;
    case CMPI_chars:
        return parse_record_id(key.value.chars);
    // Booleans, reals and other types name no record, even where the value is a whole number such
    // as 258.0.
    default:
        return std::nullopt;
    }
}

CMPIDateTime* new_sel_date_time(const CMPIBroker* broker, std::uint32_t seconds)
{
    // A copy: ConvertTimeStamp's storage is reused by its next call.
    char text[cim_date_time_length + 1];
    // Copies a fixed size including the terminator, so ConvertTimeStamp's text has to be exactly
    // cim_date_time_length characters long.
    std::memcpy(text, ConvertTimeStamp(seconds), sizeof text);
    return broker->eft->newDateTimeFromChars(broker, text, nullptr);
}

CMPIObjectPath* make_record_path(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                 const SelEntry& entry)
{
    char record_id[record_id_capacity];
    format_record_id(record_id_of(entry), record_id);
    CMPIDateTime* const timestamp = new_sel_date_time(broker, timestamp_of(entry));

    CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, class_name, nullptr);
    // Without a handle there is nothing to add keys to. Returning the pointer as it came lets the
    // caller tell a missing path from one without handle.
    if (!is_built(path))
        return path;
    const auto add_key = [&](const char* name, const CMPIValue* value, CMPIType type) {
        path->ft->addKey(path, name, value, type);
    };
    // A path needs all five keys, so nothing is filtered and the lambda merely hands over the
    // datetime made above.
    set_identity(add_key, record_id, cim_name::message_time_stamp_key, [&] { return timestamp; });
    return path;
}

CMPIInstance* make_record_instance(const CMPIBroker* broker, CMPIObjectPath* path, const SelEntry& entry,
                                   const PropertyList& wanted)
{
    char record_id[record_id_capacity];
    format_record_id(record_id_of(entry), record_id);
    char record_data[record_data_capacity];
    format_record_data(entry, record_data);
    if (!is_built(path))
        return nullptr;

    CMPIInstance* instance = broker->eft->newInstance(broker, path, nullptr);
    if (!is_built(instance))
        return instance;
    const auto set_property = [&](const char* name, const CMPIValue* value, CMPIType type) {
        // Filtering in this one place covers the identity properties and the two record texts
        // alike.
        if (wanted.wants(name))
            instance->ft->setProperty(instance, name, value, type);
    };
    // The datetime object is created only if its property was asked for. Otherwise set_identity
    // passes a null datetime, which set_property discards because it tests the same name.
    set_identity(set_property, record_id, cim_name::message_timestamp_property, [&]() -> CMPIDateTime* {
        return wanted.wants(cim_name::message_timestamp_property) ? new_sel_date_time(broker, timestamp_of(entry))
                                                                  : nullptr;
    });
    set_property(cim_name::record_data, chars_value(record_data), CMPI_chars);
    set_property(cim_name::record_format, chars_value(record_format), CMPI_chars);
    return instance;
}

bool names_record_of_the_log(const CMPIObjectPath* path) noexcept
{
    const auto same_name_as = [&](const char* key, const char* value) {
        // A key that is missing or not text leaves this empty, and the comparison counts as false.
        const std::optional<std::string_view> text = key_text(path, key);
        return text && same_cim_name(*text, value);
    };
    // Two different classes are tested below: the path itself must be of class IPMI_LogRecord,
    // while its CreationClassName key must say CIM_LogRecord, the value make_record_path writes.
    const std::optional<std::string_view> class_name = class_name_of(path);
    const std::optional<std::string_view> log_name = key_text(path, cim_name::log_name);
    // The log's name is a value, not a class name: it matches as it is.
    return class_name && same_cim_name(*class_name, record_class_name) &&
           same_name_as(cim_name::log_creation_class_name, record_log_class_name) &&
           same_name_as(cim_name::creation_class_name, record_creation_class_name) && log_name &&
           *log_name == record_log_name;
}

} // namespace ipmi_provider
