#pragma once
// Loading of a raw SEL dump: concatenated 16-byte IPMI 2.0 SEL event records,
// the layout IPMI tools save a controller's SEL in.

#include <string>
#include <variant>
#include <vector>

#include "provider/sel/sel_entry.h"

namespace ipmi_standin {

using ipmi_provider::SelRecord;

// The records of the file at `path`, in file order, or a message saying why
// they could not be read (missing file, read error, a length that is not a
// whole number of records, more records than an int counts).
std::variant<std::vector<SelRecord>, std::string> load_sel_file(const std::string& path);

} // namespace ipmi_standin
