// The frame that the three SEL-reading operations share: open the IPMI
// utility library's global context, visit the entries 1..N, turn a context
// that cannot be opened or an object that cannot be built into
// CMPI_RC_ERR_FAILED, close the context on every way out and signal the end
// of the results.
#ifndef PROVIDER_SEL_WALK_H
#define PROVIDER_SEL_WALK_H

#include <cstdint>

#include "provider/cmpi/cmpift.h"
#include "provider/init_failure.h"
#include "provider/ipmi_util.h"

namespace ipmi_provider {

// Visits first..last inclusive in rising order until visit returns false;
// ends after last for every last, UINT32_MAX included.
template <class Visit>
void visitIndices(std::uint32_t first, std::uint32_t last, Visit &&visit)
{
  if (first > last)
    return;
  for (std::uint32_t i = first;; ++i) {
    if (!visit(i) || i == last)
      return;
  }
}

enum class StepOutcome {
  Next,    // the entry is done with; go on
  Stop,    // the walk has what it wanted
  Failed,  // the entry's object could not be built
};

// Keeps the global context open for its lifetime; close() ends it earlier
// (GlobalParaFin must come before returnDone).
class GlobalContext {
 public:
  GlobalContext() = default;
  GlobalContext(const GlobalContext &) = delete;
  GlobalContext &operator=(const GlobalContext &) = delete;
  ~GlobalContext() { close(); }

  void close() noexcept
  {
    if (open_) {
      open_ = false;
      GlobalParaFin();
    }
  }

 private:
  bool open_ = true;
};

// The message of an operation whose SEL cannot be opened. Reported as a
// failure, never as an empty log: a monitoring client must not conclude
// that there are no records when none could be read.
inline constexpr char kSelUnavailableMessage[] =
    "Could not open the SEL: GlobalParaInit failed";

// CMPI_RC_ERR_FAILED with message (a string made by broker).
inline CMPIStatus failedStatus(const CMPIBroker *broker, const char *message)
{
  return CMPIStatus{CMPI_RC_ERR_FAILED, broker->eft->newString(broker, message, nullptr)};
}

// Runs step(i) for the SEL indices 1..N. status is the operation's status
// so far; it is returned as it came unless the global context cannot be
// opened (kSelUnavailableMessage, after the diagnostic) or an object cannot
// be built (failureMessage): either failure replaces it and leaves the end
// of the results unsignalled.
template <class Step>
CMPIStatus walkSel(const CMPIBroker *broker, CMPIStatus status, const CMPIResult *result,
                   const char *failureMessage, Step &&step)
{
  if (GlobalParaInit() == 0) {
    reportInitFailure();
    return failedStatus(broker, kSelUnavailableMessage);
  }
  GlobalContext context;
  const auto count = static_cast<std::uint32_t>(UtilSelGetCurrentNumberRecord());
  bool failed = false;
  visitIndices(1, count, [&](std::uint32_t index) {
    switch (step(index)) {
    case StepOutcome::Next:
      return true;
    case StepOutcome::Stop:
      return false;
    case StepOutcome::Failed:
      failed = true;
      return false;
    }
    return false;
  });
  // The message is made before the context closes on the way out.
  if (failed)
    return failedStatus(broker, failureMessage);
  context.close();
  result->ft->returnDone(result);
  return status;
}

}  // namespace ipmi_provider

#endif  // PROVIDER_SEL_WALK_H
