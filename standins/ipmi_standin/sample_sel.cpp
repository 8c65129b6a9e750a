#include "standins/ipmi_standin/sample_sel.h"

#include <array>
#include <cstddef>

namespace ipmi_standin {
namespace {

using Record = ipmi_provider::SelRecord;
namespace at = ipmi_provider::sel_field;

constexpr std::uint16_t bmc_generator = 0x0020;  // BMC, slave address 0x20, LUN 0
constexpr std::uint16_t bios_generator = 0x0001; // system software ID 0x00

constexpr std::uint8_t temperature = 0x01, voltage = 0x02, fan = 0x04, processor = 0x07, power_supply = 0x08,
                       system_firmware = 0x0F;
constexpr std::uint8_t threshold = 0x01, sensor_specific = 0x6F;
constexpr std::uint8_t deassertion = 0x80;

constexpr std::uint8_t system_event_type = 0x02, timestamped_oem_type = 0xC0, oem_type = 0xE0;

constexpr std::uint32_t sample_start = 1700000000; // 2023-11-14 22:13:20

// The IANA enterprise number reserved for documentation.
constexpr std::uint32_t documentation_enterprise = 32473;

constexpr void put_little_endian(Record& record, std::size_t at, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Sensor {
    std::uint8_t type;
    std::uint8_t number;
    std::uint8_t event_type; // how it reports: threshold or sensor-specific
};

// A system event record (type 0x02) in IPMI 2.0 event message format 0x04.
constexpr Record system_event(std::uint16_t record_id, std::uint32_t timestamp, std::uint16_t generator, Sensor sensor,
                              std::uint8_t direction_and_type, std::array<std::uint8_t, 3> data)
{
    Record record{};
    put_little_endian(record, at::record_id, record_id, 2);
    record[at::record_type] = system_event_type;
    put_little_endian(record, at::timestamp, timestamp, 4);
    put_little_endian(record, at::generator_id, generator, 2);
    record[at::evm_revision] = 0x04;
    record[at::sensor_type] = sensor.type;
    record[at::sensor_number] = sensor.number;
    record[at::event_dir_type] = direction_and_type;
    record[at::event_data1] = data[0];
    record[at::event_data2] = data[1];
    record[at::event_data3] = data[2];
    return record;
}

// A timestamped OEM record (0xC0 to 0xDF): timestamp, 3-byte manufacturer
// ID, six OEM-defined bytes.
constexpr Record timestamped_oem(std::uint16_t record_id, std::uint8_t type, std::uint32_t timestamp,
                                 std::array<std::uint8_t, 6> oem_data)
{
    Record record{};
    put_little_endian(record, at::record_id, record_id, 2);
    record[at::record_type] = type;
    put_little_endian(record, at::timestamp, timestamp, 4);
    // The manufacturer ID and the OEM bytes take the places of the event fields.
    put_little_endian(record, at::generator_id, documentation_enterprise, 3);
    for (std::size_t i = 0; i < oem_data.size(); ++i)
        record[at::generator_id + 3 + i] = oem_data[i];
    return record;
}

constexpr Sensor firmware_progress{system_firmware, 0x01, sensor_specific},
    cpu_temperature{temperature, 0x30, threshold}, fan2{fan, 0x41, threshold}, rail12_v{voltage, 0x60, threshold},
    cpu1{processor, 0x70, sensor_specific}, psu1{power_supply, 0x50, sensor_specific};

// SEL order. Record IDs are the controller's, not positions. Threshold
// event data 1 0x5n: offset n, trigger reading in data 2, threshold in data 3.
constexpr std::array sample{
    // 2023-11-14 22:13:20: firmware progress, system boot (offset 2).
    system_event(0x0010, sample_start, bios_generator, firmware_progress, sensor_specific, {0xC2, 0x13, 0xFF}),
    // CPU temperature upper critical going high (offset 9): 91 over 85 degrees C.
    system_event(0x0011, 1700003600, bmc_generator, cpu_temperature, threshold, {0x59, 0x5B, 0x55}),
    // The same threshold deasserted at 80.
    system_event(0x0012, 1700003900, bmc_generator, cpu_temperature, deassertion | threshold, {0x59, 0x50, 0x55}),
    // Fan 2 lower critical going low (offset 2): 500 under 1000 rpm.
    system_event(0x0100, 1700007200, bmc_generator, fan2, threshold, {0x52, 0x05, 0x0A}),
    // 12 V rail lower non-critical going low (offset 0).
    system_event(0x0101, 1700007260, bmc_generator, rail12_v, threshold, {0x50, 0xB0, 0xB4}),
    // CPU 1 thermal trip (offset 1), no further data.
    system_event(0x0102, 1700007300, bmc_generator, cpu1, sensor_specific, {0x01, 0xFF, 0xFF}),
    // PSU 1 AC lost (offset 3).
    system_event(0x0200, 1700010000, bmc_generator, psu1, sensor_specific, {0x03, 0xFF, 0xFF}),
    // An OEM record the controller's firmware logged.
    timestamped_oem(0x0201, timestamped_oem_type, 1700010060, {0x01, 0x02, 0x10, 0x20, 0xA5, 0x5A}),
    // PSU 1 AC lost deasserted: power back.
    system_event(0xFFFE, 1700010120, bmc_generator, psu1, deassertion | sensor_specific, {0x03, 0xFF, 0xFF}),
};

// splitmix64: the same numbers from a seed on every host and compiler,
// which the standard library's distributions do not promise.
class Numbers {
public:
    explicit Numbers(std::uint32_t seed) : state_(seed) {}

    // A number from 0 to bound - 1 (bound > 0).
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }

    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

private:
    std::uint64_t next()
    {
        std::uint64_t z = state_ += 0x9E3779B97F4A7C15u;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

// count distinct record IDs in rising order, drawn from all 65536 so that
// every set of them is as likely as any (selection sampling).
std::vector<std::uint16_t> rising_record_ids(std::uint32_t count, Numbers& numbers)
{
    std::vector<std::uint16_t> ids;
    ids.reserve(count);
    for (std::uint32_t id = 0; id <= 0xFFFF && ids.size() < count; ++id) {
        const std::uint32_t still_wanted = count - static_cast<std::uint32_t>(ids.size());
        if (numbers.below(0x10000 - id) < still_wanted)
            ids.push_back(static_cast<std::uint16_t>(id));
    }
    return ids;
}

// The first three records are one of each kind; after them eight in ten
// are system events.
enum class Kind { system_event, timestamped_oem, oem };

Kind kind_of(std::size_t position, Numbers& numbers)
{
    if (position < 3)
        return static_cast<Kind>(position);
    const std::uint32_t draw = numbers.below(10);
    return draw < 8 ? Kind::system_event : draw == 8 ? Kind::timestamped_oem : Kind::oem;
}

Record system_event_of(std::uint16_t record_id, std::uint32_t timestamp, Numbers& numbers)
{
    constexpr std::array sensors{firmware_progress, cpu_temperature, fan2, rail12_v, cpu1, psu1};
    const Sensor sensor = sensors[numbers.below(sensors.size())];
    const std::uint16_t generator = numbers.below(4) == 0 ? bios_generator : bmc_generator;
    const std::uint8_t direction = numbers.below(4) == 0 ? deassertion : 0;
    // One event in four of the generic discrete types 0x03 to 0x0C.
    const bool generic = numbers.below(4) == 0;
    const std::uint8_t event_type = generic ? static_cast<std::uint8_t>(0x03 + numbers.below(10)) : sensor.event_type;
    const auto direction_and_type = static_cast<std::uint8_t>(direction | event_type);
    if (event_type == threshold) {
        const auto offset = static_cast<std::uint8_t>(0x50 | numbers.below(12));
        return system_event(record_id, timestamp, generator, sensor, direction_and_type,
                            {offset, numbers.byte(), numbers.byte()});
    }
    const auto offset = static_cast<std::uint8_t>(numbers.below(16));
    return system_event(record_id, timestamp, generator, sensor, direction_and_type, {offset, 0xFF, 0xFF});
}

Record timestamped_oem_of(std::uint16_t record_id, std::uint32_t timestamp, Numbers& numbers)
{
    const auto type = static_cast<std::uint8_t>(timestamped_oem_type + numbers.below(32));
    return timestamped_oem(
        record_id, type, timestamp,
        {numbers.byte(), numbers.byte(), numbers.byte(), numbers.byte(), numbers.byte(), numbers.byte()});
}

Record oem_of(std::uint16_t record_id, Numbers& numbers)
{
    Record record{};
    put_little_endian(record, at::record_id, record_id, 2);
    record[at::record_type] = static_cast<std::uint8_t>(oem_type + numbers.below(32));
    for (std::size_t i = at::record_type + 1; i < record.size(); ++i)
        record[i] = numbers.byte();
    return record;
}

} // namespace

std::vector<ipmi_provider::SelRecord> sample_sel()
{
    return {sample.begin(), sample.end()};
}

std::vector<ipmi_provider::SelRecord> generated_sel(std::uint32_t count, std::uint32_t seed)
{
    Numbers numbers(seed);
    std::vector<Record> records;
    records.reserve(count);
    std::uint32_t timestamp = sample_start;
    for (const std::uint16_t record_id : rising_record_ids(count, numbers)) {
        const Kind kind = kind_of(records.size(), numbers);
        timestamp += 1 + numbers.below(600);
        switch (kind) {
        case Kind::system_event:
            records.push_back(system_event_of(record_id, timestamp, numbers));
            break;
        case Kind::timestamped_oem:
            records.push_back(timestamped_oem_of(record_id, timestamp, numbers));
            break;
        case Kind::oem:
            records.push_back(oem_of(record_id, numbers));
            break;
        }
    }
    return records;
}

} // namespace ipmi_standin
