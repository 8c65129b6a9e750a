// The SEL entry buffer that UtilNvramSelGetEntry fills, and its fields.
#ifndef PROVIDER_SEL_ENTRY_H
#define PROVIDER_SEL_ENTRY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ipmi_provider {

// Four leading bytes of the library's own record (never read), then the
// 16-byte SEL event record of IPMI 2.0.
inline constexpr std::size_t kSelEntrySize = 20;
using SelEntry = std::array<std::uint8_t, kSelEntrySize>;

namespace sel_offset {
inline constexpr std::size_t kRecordId = 4;  // 2 bytes, little-endian
inline constexpr std::size_t kRecordType = 6;
inline constexpr std::size_t kTimestamp = 7;  // 4 bytes, little-endian
inline constexpr std::size_t kGeneratorId = 11;  // 2 bytes
inline constexpr std::size_t kEvmRevision = 13;
inline constexpr std::size_t kSensorType = 14;
inline constexpr std::size_t kSensorNumber = 15;
inline constexpr std::size_t kEventDirType = 16;  // bit 7 set: deassertion
inline constexpr std::size_t kEventData1 = 17;
inline constexpr std::size_t kEventData2 = 18;
inline constexpr std::size_t kEventData3 = 19;
}  // namespace sel_offset

constexpr std::uint16_t loadLe16(std::span<const std::uint8_t, kSelEntrySize> bytes,
                                 std::size_t at)
{
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

constexpr std::uint32_t loadLe32(std::span<const std::uint8_t, kSelEntrySize> bytes,
                                 std::size_t at)
{
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr std::uint16_t recordIdOf(const SelEntry &entry)
{
  return loadLe16(entry, sel_offset::kRecordId);
}

constexpr std::uint32_t timestampOf(const SelEntry &entry)
{
  return loadLe32(entry, sel_offset::kTimestamp);
}

// Fetches the entry at the 1-based index. The buffer is zero-filled first:
// the library's result is not reported, and where it writes nothing the
// entry reads as all zeros rather than as stale stack bytes.
SelEntry fetchSelEntry(std::uint32_t index) noexcept;

}  // namespace ipmi_provider

#endif  // PROVIDER_SEL_ENTRY_H
