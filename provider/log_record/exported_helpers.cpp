// The record provider library's exported helpers and hook: the C faces of
// the record construction (ConvertTimeStamp, which the construction itself
// calls, is timestamp/timestamp.cpp's).
#include "provider/log_record/provider_api.h"
#include "provider/record/log_record.h"
#include "provider/sel/sel_walk.h"

using namespace ipmi_provider;

extern "C" {

LogRecordCallback LogRecordCallbackFunction = nullptr;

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
