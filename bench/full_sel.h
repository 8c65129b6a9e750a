// A full SEL of 65535 entries for the provider benchmarks: distinct record
// ids in order, system event records a minute apart.
#pragma once

#include <cstdint>
#include <vector>

#include "standins/ipmi_fake/ipmi_fake.h"

namespace bench {

constexpr std::uint32_t full_sel = 65535;

std::vector<ipmi_fake::SelRecord> full_sel_records();

} // namespace bench
