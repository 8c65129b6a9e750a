/*
 * Reports a failed global initialisation on stderr and then in one further place: the console log
 * when UtilChannelAccessAble returns nonzero, otherwise debug.log in the diagnostic directory,
 * with one rotated predecessor kept beside it.
 */
#include "provider/init_failure.h"

#include <sys/stat.h>

#include <cstdio>

#include "provider/ipmi_util.h"

// A macro so that every writer gets it as a literal format.
#define INIT_FAILURE_FORMAT "[%s] Global Init failure\n"

namespace ipmi_provider {
namespace {

constexpr char kSourceName[] = "cmpiIPMI_LogRecordProvider";
constexpr long long kLogSizeLimit = 131072;  // a larger log is rotated after the append

// The pointer is kept, not a copy, so a directory passed in must outlive later reports.
const char *diagnosticDirectory = "/nv";

}  // namespace

void setDiagnosticDirectory(const char *directory) noexcept { diagnosticDirectory = directory; }

void reportInitFailure() noexcept
{
  std::fprintf(stderr, INIT_FAILURE_FORMAT, kSourceName);
  if (UtilChannelAccessAble() != 0) {
    console_log(INIT_FAILURE_FORMAT, kSourceName);
    return;
  }

  char logPath[4096];
  char oldLogPath[4096];
  // snprintf returns the length it needed, so a path that would be cut short writes no file.
  if (std::snprintf(logPath, sizeof logPath, "%s/debug.log", diagnosticDirectory) >=
          static_cast<int>(sizeof logPath) ||
      std::snprintf(oldLogPath, sizeof oldLogPath, "%s/debug.log.0", diagnosticDirectory) >=
          static_cast<int>(sizeof oldLogPath))
    return;

  std::FILE *log = std::fopen(logPath, "a");
  if (log == nullptr)
    return;
  std::fprintf(log, INIT_FAILURE_FORMAT, kSourceName);
  std::fclose(log);

  // Measured after fclose so that the new line counts; a log of exactly 131072 bytes stays.
  struct stat st {};
  if (::stat(logPath, &st) == 0 && st.st_size > kLogSizeLimit) {
    std::remove(oldLogPath);
    std::rename(logPath, oldLogPath);
  }
}

}  // namespace ipmi_provider
