// The diagnostic written when the IPMI utility library's global context
// cannot be opened.
#pragma once

namespace ipmi_provider {

// Writes "[cmpiIPMI_LogRecordProvider] Global Init failure" to standard
// error, then to the platform console when it is available, else appends it
// to <diagnostic directory>/debug.log, which moves to debug.log.0 once it
// is larger than 128 KiB. Nothing is reported about failing to do so.
void reportInitFailure() noexcept;

// The directory of the diagnostic files: /nv on the controller. Tests point
// it elsewhere; the text must outlive its use. Not exported.
void set_diagnostic_directory(const char* directory) noexcept;

} // namespace ipmi_provider
