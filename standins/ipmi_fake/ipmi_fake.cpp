/*
 * Answers the IPMI C functions from one state shared by the whole process, which a test sets up
 * first and whose call log it reads afterwards. The C functions log their calls and take their
 * answers from that state, so code under test can run against it without a controller. Nothing
 * locks the state, so only one thread at a time may use it, and it carries over from test to test
 * until reset().
 */
#include "standins/ipmi_fake/ipmi_fake.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "provider/sel/ipmi_util.h"

namespace ipmi_fake {
namespace {

struct State {
    int init_result = 1;
    std::uint32_t count = 0;
    std::vector<SelRecord> records;
    bool channel_accessible = false;
    bool recording = true;
    std::vector<Call> calls;
};

State& state()
{
    static State s;
    return s;
}

void record(const char* function, unsigned int index = 0)
{
    if (state().recording)
        state().calls.push_back(Call{function, index, {}, {}});
}

} // namespace

void reset()
{
    // Replacing the whole state also frees the old log, so references to its entries dangle
    // afterwards.
    state() = State{};
}
void set_init_result(int result)
{
    state().init_result = result;
}
void set_count(std::uint32_t count)
{
    state().count = count;
}

void set_records(std::vector<SelRecord> records)
{
    // Taken before the move, which empties the parameter. A set_count meant to disagree with the
    // table must come after this call.
    state().count = static_cast<std::uint32_t>(records.size());
    state().records = std::move(records);
}

void set_channel_accessible(bool accessible)
{
    state().channel_accessible = accessible;
}
void set_recording(bool on)
{
    state().recording = on;
}
const std::vector<Call>& calls()
{
    return state().calls;
}

std::size_t count(std::string_view function)
{
    return static_cast<std::size_t>(std::count_if(state().calls.begin(), state().calls.end(),
                                                  [&](const Call& c) { return c.function == function; }));
}

std::vector<unsigned int> fetched_indices()
{
    std::vector<unsigned int> out;
    for (const Call& c : state().calls)
        if (c.function == "UtilNvramSelGetEntry")
            out.push_back(c.index);
    return out;
}

std::vector<std::string> sequence()
{
    std::vector<std::string> out;
    for (const Call& c : state().calls)
        out.push_back(c.function);
    return out;
}

} // namespace ipmi_fake

using ipmi_fake::state;

extern "C" int GlobalParaInit(void)
{
    ipmi_fake::record("GlobalParaInit");
    return state().init_result;
}

extern "C" int GlobalParaFin(void)
{
    ipmi_fake::record("GlobalParaFin");
    return 0;
}

extern "C" int UtilSelGetCurrentNumberRecord(void)
{
    ipmi_fake::record("UtilSelGetCurrentNumberRecord");
    return static_cast<int>(state().count);
}

extern "C" int UtilNvramSelGetEntry(void* entry, unsigned int index)
{
    ipmi_fake::record("UtilNvramSelGetEntry", index);
    // Index 0 must be refused here, since index - 1 would wrap to a huge position. With two
    // records, 1 and 2 are served and 3 gives -1.
    if (index == 0 || index > state().records.size())
        return -1;
    auto* bytes = static_cast<unsigned char*>(entry);
    std::memset(bytes, 0xEE, ipmi_provider::sel_entry_header_size);
    std::memcpy(bytes + ipmi_provider::sel_entry_header_size, state().records[index - 1].data(),
                ipmi_provider::sel_record_size);
    return 0;
}

extern "C" int UtilChannelAccessAble(void)
{
    ipmi_fake::record("UtilChannelAccessAble");
    return state().channel_accessible ? 1 : 0;
}

extern "C" int console_log(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // n is the length of the full text even where the buffer cuts it: a 600-character line returns
    // 600 and logs its first 511.
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (state().recording)
        state().calls.push_back(ipmi_fake::Call{"console_log", 0, format, line});
    return n;
}
