/*
 * Turns one SEL entry, picked by index, into a CIM object path or instance through the broker's
 * function tables, and turns a getInstance key back into a record ID. Both builders render the
 * entry's record ID as text on the stack and hand the broker the addresses of texts and of a
 * datetime pointer. Only the instance carries the RecordData text and can be replaced by a hook.
 * Failure comes back as null or as an object that isBuilt refuses, so callers must test the
 * result.
 */
#include "provider/log_record.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "provider/broker_object.h"
#include "provider/digits.h"
#include "provider/provider_api.h"
#include "provider/timestamp.h"

namespace ipmi_provider {
namespace {

constexpr char kLogClassName[] = "CIM_RecordLog";
constexpr char kLogName[] = "IPMI SEL";
// The record's creation class is this constant, not the path's class name.
constexpr char kCreationClassName[] = "CIM_LogRecord";

constexpr std::size_t kRecordIdCapacity = 10;

char *putText(char *out, std::string_view text) noexcept
{
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A chars value is passed as the text's address itself.
const CMPIValue *charsValue(const char *text)
{
  return reinterpret_cast<const CMPIValue *>(text);
}

// The parameter is a reference so that the address returned is that of the caller's own variable;
// taken by value, it would dangle on return. Pass a named variable that lives until the broker
// call ends.
const CMPIValue *dateTimeValue(CMPIDateTime *const &dateTime)
{
  return reinterpret_cast<const CMPIValue *>(&dateTime);
}

// The datetime object of a SEL timestamp, made from a copy of the text
// ConvertTimeStamp returns (its storage is reused by the next call).
CMPIDateTime *newTimestamp(const CMPIBroker *broker, std::uint32_t timestamp)
{
  char text[kCimDateTimeLength + 1];
  // Copies a fixed length, terminator included, so the converted text must fill the whole array.
  std::memcpy(text, ConvertTimeStamp(timestamp), sizeof text);
  return broker->eft->newDateTimeFromChars(broker, text, nullptr);
}

void formatRecordId(const SelEntry &entry, char (&out)[kRecordIdCapacity]) noexcept
{
  *putDecimal(out, recordIdOf(entry)) = '\0';
}

// Digits only, at least one, value 0..65535.
std::optional<std::uint16_t> parseRecordId(const char *text) noexcept
{
  if (text == nullptr || *text == '\0')
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    // Checked after each digit, so value cannot overflow on long input: 65536 goes 6, 65, 655,
    // 6553, 65536 and is refused at the last step. Leading zeros pass, so 00042 asks for record
    // 42.
    if (value > std::numeric_limits<std::uint16_t>::max())
      return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Refuses rather than truncates: a uint32 key of 65541 cast straight to 16 bits would become 5 and
// match another record. Widening to 64 bits lets one comparison serve each integer type used here.
template <class Integer>
std::optional<std::uint16_t> inRecordIdRange(Integer value) noexcept
{
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Writes without bounds checks, so out must hold 90 characters: 89 at the longest plus the
// terminator. The order of the fields must follow kRecordFormat, which goes out beside this text
// in the same instance.
std::size_t formatRecordData(std::span<const std::uint8_t, kSelEntrySize> e, char *out) noexcept
{
  namespace at = sel_offset;
  const std::uint8_t dirType = e[at::kEventDirType];
  char *p = out;
  *p++ = '*';
  p = putDecimal(p, e[at::kSensorNumber]);
  p = putText(p, ".0.");
  // The record ID appears twice, first as one number, then byte by byte as stored: bytes 0x34 0x12
  // give 4660 and then 52 18.
  p = putDecimal(p, loadLe16(e, at::kRecordId));
  *p++ = '*';
  p = putDecimal(p, e[at::kRecordId]);
  *p++ = ' ';
  p = putDecimal(p, e[at::kRecordId + 1]);
  *p++ = '*';
  p = putDecimal(p, e[at::kRecordType]);
  for (std::size_t i = 0; i < 4; ++i) {
    *p++ = i == 0 ? '*' : ' ';
    p = putDecimal(p, e[at::kTimestamp + i]);
  }
  *p++ = '*';
  p = putDecimal(p, e[at::kGeneratorId]);
  *p++ = ' ';
  p = putDecimal(p, e[at::kGeneratorId + 1]);
  for (std::size_t field : {at::kEvmRevision, at::kSensorType, at::kSensorNumber}) {
    *p++ = '*';
    p = putDecimal(p, e[field]);
  }
  // Bit 7 clear: an assertion event.
  p = putText(p, (dirType & 0x80) == 0 ? "*true*" : "*false*");
  // The low seven bits are the event type: 0x6F gives true and 111, 0xEF gives false and 111.
  p = putDecimal(p, dirType & 0x7Fu);
  for (std::size_t field : {at::kEventData1, at::kEventData2, at::kEventData3}) {
    *p++ = '*';
    p = putDecimal(p, e[field]);
  }
  p = putText(p, "*32473*");
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

std::optional<std::uint16_t> requestedRecordId(const CMPIData &key) noexcept
{
  // Any of these flags means the value must not be used, so they are tested before the type.
  if ((key.state & (CMPI_nullValue | CMPI_notFound | CMPI_badValue)) != 0)
    return std::nullopt;
  switch (key.type) {
  case CMPI_uint8:
    return key.value.uint8;
  case CMPI_uint16:
    return key.value.uint16;
  case CMPI_uint32:
    return inRecordIdRange(key.value.uint32);
  case CMPI_uint64:
    return inRecordIdRange(key.value.uint64);
  case CMPI_sint8:
    return inRecordIdRange(key.value.sint8);
  case CMPI_sint16:
    return inRecordIdRange(key.value.sint16);
  case CMPI_sint32:
    return inRecordIdRange(key.value.sint32);
  case CMPI_sint64:
    return inRecordIdRange(key.value.sint64);
  case CMPI_string:
    return key.value.string != nullptr
               ? parseRecordId(static_cast<const char *>(key.value.string->hdl))
               : std::nullopt;
  case CMPI_chars:
    return parseRecordId(key.value.chars);
  default:
    return std::nullopt;
  }
}

}  // namespace ipmi_provider

using namespace ipmi_provider;

extern "C" {

// While null, makeLogRecordInstance builds the instance itself; once set, the hook's return value
// is passed on unchanged.
LogRecordCallback LogRecordCallbackFunction = nullptr;

CMPIObjectPath *makeLogRecordPath(const CMPIBroker *broker, const char *className,
                                  const char *nameSpace, unsigned int index)
{
  try {
    const SelEntry entry = fetchSelEntry(index);
    char recordId[kRecordIdCapacity];
    formatRecordId(entry, recordId);
    // The entry is read and the datetime made also when no path can be.
    CMPIDateTime *timestamp = newTimestamp(broker, timestampOf(entry));

    CMPIObjectPath *path = broker->eft->newObjectPath(broker, nameSpace, className, nullptr);
    if (!isBuilt(path))
      return path;
    path->ft->addKey(path, cim_name::kLogCreationClassName, charsValue(kLogClassName), CMPI_chars);
    path->ft->addKey(path, cim_name::kLogName, charsValue(kLogName), CMPI_chars);
    path->ft->addKey(path, cim_name::kCreationClassName, charsValue(kCreationClassName), CMPI_chars);
    path->ft->addKey(path, cim_name::kRecordId, charsValue(recordId), CMPI_chars);
    path->ft->addKey(path, cim_name::kMessageTimeStampKey, dateTimeValue(timestamp), CMPI_dateTime);
    return path;
  } catch (...) {
    return nullptr;  // a broker written in C++ may throw; nothing leaves through C
  }
}

CMPIInstance *makeLogRecordInstance(const CMPIBroker *broker, const char *className,
                                    const char *nameSpace, void *hookContext, unsigned int index)
{
  try {
    CMPIObjectPath *path = broker->eft->newObjectPath(broker, nameSpace, className, nullptr);
    // Read once: the hook read is the hook called.
    const LogRecordCallback hook = LogRecordCallbackFunction;
    // The hook replaces everything below, including the read of the entry; only the path has been
    // requested by then.
    if (hook != nullptr)
      return hook(broker, className, nameSpace, hookContext, index);

    const SelEntry entry = fetchSelEntry(index);
    char recordId[kRecordIdCapacity];
    formatRecordId(entry, recordId);
    char recordData[kRecordDataCapacity];
    formatRecordData(entry, recordData);
    // Tested only now, so the entry is read and formatted even when no path could be made.
    if (!isBuilt(path))
      return nullptr;

    CMPIInstance *instance = broker->eft->newInstance(broker, path, nullptr);
    if (!isBuilt(instance))
      return instance;
    instance->ft->setProperty(instance, cim_name::kLogCreationClassName, charsValue(kLogClassName),
                              CMPI_chars);
    instance->ft->setProperty(instance, cim_name::kLogName, charsValue(kLogName), CMPI_chars);
    instance->ft->setProperty(instance, cim_name::kCreationClassName, charsValue(kCreationClassName),
                              CMPI_chars);
    instance->ft->setProperty(instance, cim_name::kRecordId, charsValue(recordId), CMPI_chars);
    // Made only once the instance exists, unlike in makeLogRecordPath, which makes it before
    // asking for the path.
    CMPIDateTime *timestamp = newTimestamp(broker, timestampOf(entry));
    instance->ft->setProperty(instance, cim_name::kMessageTimestampProperty, dateTimeValue(timestamp),
                              CMPI_dateTime);
    instance->ft->setProperty(instance, cim_name::kRecordData, charsValue(recordData), CMPI_chars);
    instance->ft->setProperty(instance, cim_name::kRecordFormat, charsValue(kRecordFormat), CMPI_chars);
    return instance;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
