// The SELs that make-sample-sel writes: the project's sample, and SELs of
// any size up to a full one, made from a seed.
#pragma once

#include <cstdint>
#include <vector>

#include "provider/sel/sel_entry.h"

namespace ipmi_standin {

// A full SEL: every 16-bit record ID but one.
inline constexpr std::uint32_t max_generated_records = 65535;

// The nine records of sample.sel, in SEL order; their table in
// sample_sel.cpp is that file's reviewable source.
std::vector<ipmi_provider::SelRecord> sample_sel();

// count records (at most max_generated_records) with distinct record IDs in
// rising order, the timestamped ones rising from the sample's first moment,
// of every record type the provider spells out: system events (type 0x02; threshold,
// generic and sensor-specific, assertions and deassertions, from the BMC
// and from system software), timestamped OEM records (0xC0 to 0xDF) and
// OEM records without timestamp (0xE0 to 0xFF). The first three records are
// one of each kind, in that order. The same count and seed give the same
// records on every host.
std::vector<ipmi_provider::SelRecord> generated_sel(std::uint32_t count, std::uint32_t seed);

} // namespace ipmi_standin
