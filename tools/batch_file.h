// The change list of fw_setenv --batch: one change per line, the name, one
// blank or tab and the value as the rest of the line; a name alone, or
// followed by blanks and tabs only, removes the variable. A CR before the
// line end is dropped. Blank lines (empty or blanks and tabs only) and lines
// beginning with '#' are skipped. A name given twice takes its last value,
// in the place of its last line.
#pragma once

#include "firmware_env/variables.h"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace fwenv_tools {

// The changes, or the text of the first problem ("<source>:<line>: ...").
using BatchResult = std::variant<std::vector<fwenv::VariableChange>, std::string>;

BatchResult read_batch(std::FILE* stream, const std::string& source);

} // namespace fwenv_tools
