// The batch file of fw_setenv --batch and --replace, and the listing of
// fw_printenv that such a file can be: what one entry carries, both ways.
//
// In the line form a batch holds one change per line, applied in order. A line whose first
// word (up to the first blank or tab) holds a '=' is in the listing's form,
// NAME=VALUE: the name is what comes before the first '=', the value all
// that follows it, byte for byte; an empty value sets the empty value. Any
// other line is the name, one blank or tab and the value as the rest of
// the line; a name alone, or followed by blanks and tabs only, removes the
// variable. A CR before the line end is dropped, and a UTF-8 byte-order
// mark at the start of the file is skipped. Blank lines (empty, or blanks
// and tabs only) and lines beginning with '#' are skipped. Refused, with
// the line: a NUL byte, a blank or tab at the start, one of the tools' own
// messages (a line beginning with "Warning: ", "## Error", "fw_printenv:"
// or "fw_setenv:": a listing saved with 2>&1), and the shell's habits
// "NAME = VALUE" (a value beginning with '=' and a blank or tab) and
// "export NAME=VALUE", each with the form meant, NAME=VALUE.
//
// In the NUL form (-0) each entry is ended by a NUL byte instead, and read
// as it is: NAME=VALUE, the name what comes before the first '=', the value
// any bytes but NUL (newlines and CRs too); an entry without '=' is a name
// and removes the variable. Empty entries are skipped, and nothing else is:
// a name may begin with '#' or a byte-order mark, hold blanks or end in a
// CR. Only an entry beginning with one of the tools' messages is refused
// (the message, ended by its newline, glued to the entry after it when
// standard error was saved too). Messages count the entries where the line
// form counts lines.
#pragma once

#include "firmware_env/entries.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fwenv_tools {

enum class BatchForm {
    lines,     // one change per line
    nul_ended, // one NAME=VALUE per NUL-ended entry
};

struct Batch {
    std::string source; // as messages show it
    std::vector<fwenv::VariableChange> changes;
    std::vector<unsigned> lines; // the line (or entry) of each change

    // "<source>:<line>" of a change, for the message that refuses it.
    std::string place(std::size_t change) const;
};

// The changes, or the text of the first problem ("<source>:<line>: ...").
using BatchResult = std::variant<Batch, std::string>;

// The changes in stream, in form; source names it in messages.
BatchResult read_batch(std::FILE* stream, const std::string& source, BatchForm form = BatchForm::lines);

// The changes in the file source, "-" for standard input.
BatchResult read_batch_file(const std::string& source, BatchForm form = BatchForm::lines);

// Judges the entries of a listing of every entry, in list order, for a
// batch in form to read back, and reports on standard error, one line
// each, the ones it cannot: those that "name=value" would not set back as
// they are are left out (no '=', an empty name; in the line form also a
// newline or a final CR in the value, a blank, tab, newline or CR in the
// name, a name beginning with '#' or a byte-order mark; in both forms an
// entry beginning as one of the tools' messages does), and a name with a
// second entry is listed but reported, as a restore elsewhere would make
// its last entry the one in use.
class ListingForBatch {
public:
    explicit ListingForBatch(const char* tool_name, BatchForm form = BatchForm::lines)
        : tool_name_(tool_name), form_(form)
    {}

    // Whether entry is listed. The listing's image must outlive this.
    bool keep(std::string_view entry);
    // Whether any entry was reported.
    bool reported() const { return reported_; }

private:
    const char* tool_name_;
    BatchForm form_;
    // The names listed so far, and whether their second entry was reported.
    // A tree, not a hash table: libstdc++'s hash tables size themselves
    // with floor() from the math library, which every command would then
    // load at its start.
    std::map<std::string_view, bool> names_;
    bool reported_ = false;
};

} // namespace fwenv_tools
