// The SEL entry buffer that UtilNvramSelGetEntry fills and the SEL event
// record in it: one layout for the provider and for the IPMI utility
// libraries that stand in for the controller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ipmi_provider {

// The 16-byte SEL event record of IPMI 2.0, also the unit of a raw SEL dump.
inline constexpr std::size_t sel_record_size = 16;
using SelRecord = std::array<std::uint8_t, sel_record_size>;

// Where each field lies, from the start of the record.
namespace sel_field {
inline constexpr std::size_t record_id = 0; // 2 bytes, little-endian
inline constexpr std::size_t record_type = 2;
inline constexpr std::size_t timestamp = 3;    // 4 bytes, little-endian
inline constexpr std::size_t generator_id = 7; // 2 bytes
inline constexpr std::size_t evm_revision = 9;
inline constexpr std::size_t sensor_type = 10;
inline constexpr std::size_t sensor_number = 11;
inline constexpr std::size_t event_dir_type = 12; // bit 7 set: deassertion
inline constexpr std::size_t event_data1 = 13;
inline constexpr std::size_t event_data2 = 14;
inline constexpr std::size_t event_data3 = 15;
} // namespace sel_field

// The entry: four leading bytes of the library's own record (never read),
// then the SEL event record.
inline constexpr std::size_t sel_entry_header_size = 4;
inline constexpr std::size_t sel_entry_size = sel_entry_header_size + sel_record_size;
using SelEntry = std::array<std::uint8_t, sel_entry_size>;

using RecordBytes = std::span<const std::uint8_t, sel_record_size>;

constexpr RecordBytes record_of(std::span<const std::uint8_t, sel_entry_size> entry)
{
    return entry.subspan<sel_entry_header_size, sel_record_size>();
}

constexpr std::uint16_t load_le16(RecordBytes record, std::size_t at)
{
    return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
}

constexpr std::uint32_t load_le32(RecordBytes record, std::size_t at)
{
    return static_cast<std::uint32_t>(record[at]) | static_cast<std::uint32_t>(record[at + 1]) << 8 |
           static_cast<std::uint32_t>(record[at + 2]) << 16 | static_cast<std::uint32_t>(record[at + 3]) << 24;
}

constexpr std::uint16_t record_id_of(const SelEntry& entry)
{
    return load_le16(record_of(entry), sel_field::record_id);
}

constexpr std::uint32_t timestamp_of(const SelEntry& entry)
{
    return load_le32(record_of(entry), sel_field::timestamp);
}

// OEM records of the types 0xE0 to 0xFF carry OEM bytes where the others
// carry their timestamp.
constexpr bool carries_timestamp(const SelEntry& entry)
{
    return record_of(entry)[sel_field::record_type] < 0xE0;
}

} // namespace ipmi_provider
