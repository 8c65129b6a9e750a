// The SEL entry buffer that UtilNvramSelGetEntry fills, and its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ipmi_provider {

// Four leading bytes of the library's own record (never read), then the
// 16-byte SEL event record of IPMI 2.0.
inline constexpr std::size_t sel_entry_size = 20;
using SelEntry = std::array<std::uint8_t, sel_entry_size>;

namespace sel_offset {
inline constexpr std::size_t record_id = 4; // 2 bytes, little-endian
inline constexpr std::size_t record_type = 6;
inline constexpr std::size_t timestamp = 7;     // 4 bytes, little-endian
inline constexpr std::size_t generator_id = 11; // 2 bytes
inline constexpr std::size_t evm_revision = 13;
inline constexpr std::size_t sensor_type = 14;
inline constexpr std::size_t sensor_number = 15;
inline constexpr std::size_t event_dir_type = 16; // bit 7 set: deassertion
inline constexpr std::size_t event_data1 = 17;
inline constexpr std::size_t event_data2 = 18;
inline constexpr std::size_t event_data3 = 19;
} // namespace sel_offset

constexpr std::uint16_t load_le16(std::span<const std::uint8_t, sel_entry_size> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

constexpr std::uint32_t load_le32(std::span<const std::uint8_t, sel_entry_size> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr std::uint16_t record_id_of(const SelEntry& entry)
{
    return load_le16(entry, sel_offset::record_id);
}

constexpr std::uint32_t timestamp_of(const SelEntry& entry)
{
    return load_le32(entry, sel_offset::timestamp);
}

// Fetches the entry at the 1-based index. The buffer is zero-filled first:
// the library's result is not reported, and where it writes nothing the
// entry reads as all zeros rather than as stale stack bytes.
SelEntry fetch_sel_entry(std::uint32_t index) noexcept;

} // namespace ipmi_provider
