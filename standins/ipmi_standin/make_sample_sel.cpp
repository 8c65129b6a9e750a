// Writes the project's sample SEL (sample.sel beside this file) to the path
// given, as concatenated 16-byte IPMI 2.0 SEL event records. The table below
// is the reviewable source of that file; a test keeps the two in step.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "provider/sel_entry.h"

namespace {

using Record = ipmi_provider::SelRecord;
namespace at = ipmi_provider::sel_field;

constexpr std::uint16_t bmc_generator = 0x0020;  // BMC, slave address 0x20, LUN 0
constexpr std::uint16_t bios_generator = 0x0001; // system software ID 0x00

constexpr std::uint8_t temperature = 0x01, voltage = 0x02, fan = 0x04, processor = 0x07, power_supply = 0x08,
                       system_firmware = 0x0F;
constexpr std::uint8_t threshold = 0x01, sensor_specific = 0x6F;
constexpr std::uint8_t deassertion = 0x80;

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
};

// A system event record (type 0x02) in IPMI 2.0 event message format 0x04.
constexpr Record system_event(std::uint16_t record_id, std::uint32_t timestamp, std::uint16_t generator, Sensor sensor,
                              std::uint8_t direction_and_type, std::array<std::uint8_t, 3> data)
{
    Record record{};
    put_little_endian(record, at::record_id, record_id, 2);
    record[at::record_type] = 0x02;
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

// A timestamped OEM record (type 0xC0): timestamp, 3-byte manufacturer ID,
// six OEM-defined bytes.
constexpr Record timestamped_oem(std::uint16_t record_id, std::uint32_t timestamp, std::array<std::uint8_t, 6> oem_data)
{
    Record record{};
    put_little_endian(record, at::record_id, record_id, 2);
    record[at::record_type] = 0xC0;
    put_little_endian(record, at::timestamp, timestamp, 4);
    // The manufacturer ID and the OEM bytes take the places of the event fields.
    put_little_endian(record, at::generator_id, documentation_enterprise, 3);
    for (std::size_t i = 0; i < oem_data.size(); ++i)
        record[at::generator_id + 3 + i] = oem_data[i];
    return record;
}

constexpr Sensor firmware_progress{system_firmware, 0x01}, cpu_temperature{temperature, 0x30}, fan2{fan, 0x41},
    rail12_v{voltage, 0x60}, cpu1{processor, 0x70}, psu1{power_supply, 0x50};

// SEL order. Record IDs are the controller's, not positions. Threshold
// event data 1 0x5n: offset n, trigger reading in data 2, threshold in data 3.
constexpr std::array sample{
    // 2023-11-14 22:13:20: firmware progress, system boot (offset 2).
    system_event(0x0010, 1700000000, bios_generator, firmware_progress, sensor_specific, {0xC2, 0x13, 0xFF}),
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
    timestamped_oem(0x0201, 1700010060, {0x01, 0x02, 0x10, 0x20, 0xA5, 0x5A}),
    // PSU 1 AC lost deasserted: power back.
    system_event(0xFFFE, 1700010120, bmc_generator, psu1, deassertion | sensor_specific, {0x03, 0xFF, 0xFF}),
};

constexpr const char* usage = "usage: make-sample-sel OUTPUT\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 1;
    }
    // Asked for help, it writes no file of that name.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf("%sWrites the project's sample SEL, concatenated 16-byte IPMI 2.0 SEL event\n"
                    "records, to OUTPUT.\n",
                    usage);
        return 0;
    }
    std::FILE* out = std::fopen(argv[1], "wbe");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = true;
    for (const Record& record : sample)
        written = written && std::fwrite(record.data(), 1, record.size(), out) == record.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make-sample-sel: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
