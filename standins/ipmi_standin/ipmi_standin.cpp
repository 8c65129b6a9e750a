// The six IPMI utility functions for a development host, over a SEL file.
//
// SEL file: the path in IPMI_STANDIN_SEL, or the installed sample when that
// variable is unset or empty, found from where this library lies (the
// prefix is chosen when installing, and an installed tree may be moved).
// GlobalParaInit reads the whole file; the entries stay served to the
// calling thread until its GlobalParaFin.
//
// Console: the file named by IPMI_STANDIN_CONSOLE (a terminal such as
// /dev/tty, or a plain file, appended to). Without it the console counts as
// not reachable, as on a controller whose channel is down.

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "provider/sel/ipmi_util.h"
#include "standins/ipmi_standin/sel_file.h"

namespace {

// The open global context of the calling thread: the SEL records its
// GlobalParaInit read. Object managers run operations on several threads at
// once, each between its own GlobalParaInit and GlobalParaFin; one context
// per thread keeps those pairs independent, with no records that one
// operation replaces or frees while another reads them.
struct Context {
    bool open = false;
    std::vector<ipmi_standin::SelRecord> records;
};
thread_local Context context;

const char* environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The installed sample, relative to the directory of this library.
const char sample_from_library_directory[] = IPMI_STANDIN_SAMPLE_FROM_LIBDIR;

std::string installed_sample_path()
{
    Dl_info library{};
    // Any object of this library tells dladdr which file it was loaded from.
    if (dladdr(sample_from_library_directory, &library) == 0 || !library.dli_fname)
        return sample_from_library_directory;
    const std::string file = library.dli_fname;
    const std::size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : file.substr(0, slash);
    return directory + "/" + sample_from_library_directory;
}

std::string sel_path()
{
    const char* path = environment_value("IPMI_STANDIN_SEL");
    return path ? path : installed_sample_path();
}

} // namespace

extern "C" int GlobalParaInit(void)
{
    try {
        const std::string path = sel_path();
        auto loaded = ipmi_standin::load_sel_file(path);
        if (auto* message = std::get_if<std::string>(&loaded)) {
            std::fprintf(stderr, "ipmi-standin: %s\n", message->c_str());
            context = Context{};
            return 0;
        }
        context.records = std::move(std::get<std::vector<ipmi_standin::SelRecord>>(loaded));
        context.open = true;
        return 1;
    } catch (...) {
        std::fputs("ipmi-standin: out of memory reading the SEL file\n", stderr);
        context = Context{};
        return 0;
    }
}

extern "C" int GlobalParaFin(void)
{
    const bool was_open = context.open;
    context = Context{};
    return was_open ? 1 : 0;
}

extern "C" int UtilSelGetCurrentNumberRecord(void)
{
    // load_sel_file refuses files with more records than an int holds.
    return static_cast<int>(context.records.size());
}

extern "C" int UtilNvramSelGetEntry(void* entry, unsigned int index)
{
    if (!entry || index == 0 || index > context.records.size())
        return -1;
    // The library's own leading bytes are zero here.
    auto* bytes = static_cast<unsigned char*>(entry);
    std::memset(bytes, 0, ipmi_provider::sel_entry_header_size);
    std::memcpy(bytes + ipmi_provider::sel_entry_header_size, context.records[index - 1].data(),
                ipmi_provider::sel_record_size);
    return 0;
}

extern "C" int UtilChannelAccessAble(void)
{
    return environment_value("IPMI_STANDIN_CONSOLE") ? 1 : 0;
}

extern "C" int console_log(const char* format, ...)
{
    const char* console = environment_value("IPMI_STANDIN_CONSOLE");
    if (!console || !format)
        return -1;
    std::FILE* out = std::fopen(console, "ae");
    if (!out)
        return -1;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vfprintf(out, format, arguments);
    va_end(arguments);
    const bool closed = std::fclose(out) == 0;
    return closed ? written : -1;
}
