/*
 * Derives every record from its index alone, so each call returns the same bytes.
 */
#include "bench/full_sel.h"

namespace bench {

std::vector<ipmi_fake::SelRecord> full_sel_records()
{
    std::vector<ipmi_fake::SelRecord> records(full_sel);
    for (std::uint32_t i = 0; i < full_sel; ++i) {
        ipmi_fake::SelRecord& record = records[i];
        // Low byte first: i = 258 is stored as 2, 1. The ids run from 0 to 65534, so two bytes
        // hold them.
        record[0] = static_cast<std::uint8_t>(i);
        record[1] = static_cast<std::uint8_t>(i >> 8);
        record[2] = 0x02;
        for (int byte = 0; byte < 4; ++byte)
            record[3 + byte] = static_cast<std::uint8_t>((1700000000u + 60 * i) >> (8 * byte));
        for (std::size_t byte = 7; byte < record.size(); ++byte)
            record[byte] = static_cast<std::uint8_t>(i * 7 + byte);
    }
    return records;
}

} // namespace bench
