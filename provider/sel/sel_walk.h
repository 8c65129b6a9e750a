// SEL access through the IPMI utility library, and the frame that every
// SEL-reading operation shares: open the library's global context, visit
// the entries 1..N, turn a context that cannot be opened or an object that
// cannot be built into CMPI_RC_ERR_FAILED, close the context on every way
// out and signal the end of the results.
#pragma once

#include <cstdint>
#include <optional>

#include "provider/broker/broker_object.h"
#include "provider/cmpi/cmpift.h"
#include "provider/sel/init_failure.h"
#include "provider/sel/ipmi_util.h"
#include "provider/sel/sel_entry.h"

namespace ipmi_provider {

// Fetches the entry at the 1-based index. The buffer is zero-filled first:
// the library's result is not reported, and where it writes nothing the
// entry reads as all zeros rather than as stale stack bytes.
inline SelEntry fetch_sel_entry(std::uint32_t index) noexcept
{
    SelEntry entry{};
    UtilNvramSelGetEntry(entry.data(), index);
    return entry;
}

// Visits first..last inclusive in rising order until visit returns false;
// ends after last for every last, UINT32_MAX included.
template <class Visit>
void visit_indices(std::uint32_t first, std::uint32_t last, Visit&& visit)
{
    if (first > last)
        return;
    for (std::uint32_t i = first;; ++i) {
        if (!visit(i) || i == last)
            return;
    }
}

enum class StepOutcome {
    next,   // the entry is done with; go on
    stop,   // the walk has what it wanted
    failed, // the entry's object could not be built
};

// Keeps the global context open for its lifetime; close() ends it earlier
// (GlobalParaFin must come before returnDone).
class GlobalContext {
public:
    GlobalContext() = default;
    GlobalContext(const GlobalContext&) = delete;
    GlobalContext& operator=(const GlobalContext&) = delete;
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
inline constexpr char sel_unavailable_message[] = "Could not open the SEL: GlobalParaInit failed";

// Runs step(i) for the SEL indices 1..N. status is the operation's status
// so far; it is returned as it came unless the global context cannot be
// opened (sel_unavailable_message, after the diagnostic) or an object cannot
// be built (failure_message): either failure replaces it, with a message
// made by broker, and leaves the end of the results unsignalled.
template <class Step>
CMPIStatus walk_sel(const CMPIBroker* broker, CMPIStatus status, const CMPIResult* result, const char* failure_message,
                    Step&& step)
{
    if (GlobalParaInit() == 0) {
        reportInitFailure();
        return failed_status(broker, sel_unavailable_message);
    }
    GlobalContext context;
    const auto count = static_cast<std::uint32_t>(UtilSelGetCurrentNumberRecord());
    bool failed = false;
    visit_indices(1, count, [&](std::uint32_t index) {
        switch (step(index)) {
        case StepOutcome::next:
            return true;
        case StepOutcome::stop:
            return false;
        case StepOutcome::failed:
            failed = true;
            return false;
        }
        return false;
    });
    // The message is made before the context closes on the way out.
    if (failed)
        return failed_status(broker, failure_message);
    context.close();
    result->ft->returnDone(result);
    return status;
}

inline void hand_to(const CMPIResult* result, CMPIObjectPath* path)
{
    result->ft->returnObjectPath(result, path);
}

inline void hand_to(const CMPIResult* result, CMPIInstance* instance)
{
    result->ft->returnInstance(result, instance);
}

// One entry's object: made by make(namespace text) once the namespace is
// known and handed to the result when built; anything else fails the walk.
template <class Make>
StepOutcome hand_over(const CMPIResult* result, RequestNamespace& name_space, Make make)
{
    const char* text = name_space.text();
    if (text == nullptr)
        return StepOutcome::failed;
    auto* object = make(text);
    if (!is_built(object))
        return StepOutcome::failed;
    hand_to(result, object);
    return StepOutcome::next;
}

// One step of a lookup by record ID: an entry whose record ID is not the
// wanted one is passed over; the first that is goes to found(index), and the
// walk stops there unless found fails. A wanted ID of nullopt (a key no
// record ID can equal) matches no entry, yet every entry is compared.
template <class Found>
StepOutcome lookup_step(std::uint32_t index, std::optional<std::uint16_t> wanted, Found&& found)
{
    if (record_id_of(fetch_sel_entry(index)) != wanted)
        return StepOutcome::next;
    const StepOutcome outcome = found(index);
    return outcome == StepOutcome::next ? StepOutcome::stop : outcome;
}

} // namespace ipmi_provider
