// The changes of fw_setenv applied the plain way, one at a time: each walks
// the list from its start to find its variable, moves the entries behind it
// down, and walks again to append at the list's end, with the entry walk
// and name rule of the store. It costs the square of
// the batch's size, and is what the store's one-pass application must match
// byte for byte: tests and benchmarks compare the two.
#pragma once

#include "firmware_env/entries.h"
#include "firmware_env/flash/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace test_support {

// Applies changes to vars in order with fw_setenv's rules. At the first
// refusal its message goes to diagnostics, errno is set where fw_setenv sets
// it, its index in changes goes to refused when given, and false is
// returned; vars then holds the changes before it.
bool apply_sequentially(fwenv::Diagnostics& diagnostics, std::span<std::uint8_t> vars,
                        std::span<const fwenv::VariableChange> changes, std::size_t* refused = nullptr);

} // namespace test_support
