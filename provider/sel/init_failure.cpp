#include "provider/sel/init_failure.h"

#include <sys/stat.h>

#include <cstdio>

#include "provider/sel/ipmi_util.h"

// A macro so that every writer gets it as a literal format.
#define INIT_FAILURE_FORMAT "[%s] Global Init failure\n"

namespace ipmi_provider {
namespace {

constexpr char source_name[] = "cmpiIPMI_LogRecordProvider";
constexpr long long log_size_limit = 131072; // a larger log is rotated after the append

const char* diagnostic_directory = "/nv";

} // namespace

void set_diagnostic_directory(const char* directory) noexcept
{
    diagnostic_directory = directory;
}

void reportInitFailure() noexcept
{
    std::fprintf(stderr, INIT_FAILURE_FORMAT, source_name);
    if (UtilChannelAccessAble() != 0) {
        console_log(INIT_FAILURE_FORMAT, source_name);
        return;
    }

    char log_path[4096];
    char old_log_path[4096];
    if (std::snprintf(log_path, sizeof log_path, "%s/debug.log", diagnostic_directory) >=
            static_cast<int>(sizeof log_path) ||
        std::snprintf(old_log_path, sizeof old_log_path, "%s/debug.log.0", diagnostic_directory) >=
            static_cast<int>(sizeof old_log_path))
        return;

    std::FILE* log = std::fopen(log_path, "a");
    if (log == nullptr)
        return;
    std::fprintf(log, INIT_FAILURE_FORMAT, source_name);
    std::fclose(log);

    struct stat st {};
    if (::stat(log_path, &st) == 0 && st.st_size > log_size_limit) {
        std::remove(old_log_path);
        std::rename(log_path, old_log_path);
    }
}

} // namespace ipmi_provider
