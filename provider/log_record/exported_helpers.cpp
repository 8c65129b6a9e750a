// The record provider library's exported helpers and hook: the C faces of
// the record construction and the timestamp conversion.
#include "provider/log_record/provider_api.h"
#include "provider/record/log_record.h"
#include "provider/sel/sel_walk.h"
#include "provider/timestamp/timestamp.h"

using namespace ipmi_provider;

extern "C" {

LogRecordCallback LogRecordCallbackFunction = nullptr;

const char* ConvertTimeStamp(unsigned int timestamp)
{
    // One text per thread, valid until the thread's next call.
    thread_local char text[cim_date_time_length + 1];
    format_cim_date_time(timestamp, text);
    return text;
}

CMPIObjectPath* makeLogRecordPath(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                  unsigned int index)
{
    try {
        return make_record_path(broker, class_name, name_space, fetch_sel_entry(index));
    } catch (...) {
        return nullptr; // a broker written in C++ may throw; nothing leaves through C
    }
}

CMPIInstance* makeLogRecordInstance(const CMPIBroker* broker, const char* class_name, const char* name_space,
                                    void* hook_context, unsigned int index)
{
    try {
        CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, class_name, nullptr);
        // Read once: the hook read is the hook called.
        const LogRecordCallback hook = LogRecordCallbackFunction;
        if (hook != nullptr)
            return hook(broker, class_name, name_space, hook_context, index);
        return make_record_instance(broker, path, fetch_sel_entry(index), PropertyList(nullptr));
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
