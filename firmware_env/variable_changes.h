// The changes of one fw_setenv call applied to a variable area in one pass.
//
// The result is, byte for byte, the area that applying the changes one at a
// time gives, as a single fw_setenv applies its change: each finds the
// first entry of its name, refuses to change or remove an entry of
// "serial#" (setting the value it holds is no change), moves the entries behind the removed one down, and appends the
// new entry at the list's end, refusing one that does not fit. The bytes
// behind the list's end come out as those steps leave them too: a removal
// leaves the last bytes of the list before it behind the new end, an
// append writes over what lies there.
//
// The cost is linear in the area and the changes (a hash of the changed
// names), where the steps one at a time walk the list twice per change.
#pragma once

#include "firmware_env/entries.h"
#include "firmware_env/flash/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwenv {

// Applies changes in order to vars. When a change is refused (the list is
// not terminated, "serial#" exists with another value, an entry does not fit at the point where
// it would be appended), its message goes to diagnostics, errno is set as
// fw_setenv sets it (EINVAL, EROFS; an overflow leaves errno alone), its
// index in changes goes to refused when given, false is returned and vars
// is left as it was. Touches nothing but vars.
bool apply_changes(Diagnostics& diagnostics, std::span<std::uint8_t> vars, std::span<const VariableChange> changes,
                   std::size_t* refused = nullptr);

} // namespace fwenv
