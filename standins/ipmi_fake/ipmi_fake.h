// Controllable IPMI utility functions for tests.
//
// The library defines the six imported functions of provider/ipmi_util.h and
// serves them from a state that tests set: GlobalParaInit's result, the SEL
// count, a table of 16-byte SEL records (index i serves records[i - 1]) and
// UtilChannelAccessAble's result. UtilNvramSelGetEntry fills the four
// leading bytes with 0xEE (a value the provider must not read) and bytes
// 4..19 with the record; for an index outside the table it writes nothing
// and returns -1. Every call is recorded unless recording is switched off
// (benchmarks: then no call allocates). reset() restores the defaults:
// init succeeds, no entries, count 0, console not available, empty log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "provider/sel/sel_entry.h"

namespace ipmi_fake {

using SelRecord = ipmi_provider::SelRecord;

struct Call {
    std::string function;   // "GlobalParaInit", "UtilNvramSelGetEntry", ...
    unsigned int index = 0; // UtilNvramSelGetEntry's index
    std::string format;     // console_log's format
    std::string text;       // console_log's formatted line
};

void reset();
void set_init_result(int result);
void set_count(std::uint32_t count);              // what UtilSelGetCurrentNumberRecord reports
void set_records(std::vector<SelRecord> records); // also sets the count to their number
void set_channel_accessible(bool accessible);
void set_recording(bool on);

const std::vector<Call>& calls();
std::size_t count(std::string_view function);
std::vector<unsigned int> fetched_indices();
// Function names in call order, for checking the order of init, fin, etc.
std::vector<std::string> sequence();

} // namespace ipmi_fake
