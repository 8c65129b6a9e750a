#include "provider/record_log/record_log.h"

#include "provider/record/log_record.h"
#include "provider/sel/sel_walk.h"

namespace ipmi_provider {
namespace {

namespace property {
constexpr char instance_id[] = "InstanceID";
constexpr char name[] = "Name";
constexpr char element_name[] = "ElementName";
constexpr char current_number_of_records[] = "CurrentNumberOfRecords";
constexpr char max_number_of_records[] = "MaxNumberOfRecords";
constexpr char log_state[] = "LogState";
constexpr char overwrite_policy[] = "OverwritePolicy";
constexpr char enabled_state[] = "EnabledState";
constexpr char requested_state[] = "RequestedState";
constexpr char operational_status[] = "OperationalStatus";
constexpr char health_state[] = "HealthState";
constexpr char time_of_last_change[] = "TimeOfLastChange";
} // namespace property

// The values of the schema's value maps that the log takes.
constexpr CMPIUint16 log_state_normal = 2;
constexpr CMPIUint16 log_state_not_applicable = 4;
constexpr CMPIUint16 overwrite_policy_unknown = 0;
constexpr CMPIUint16 enabled_state_enabled = 2;
constexpr CMPIUint16 requested_state_not_applicable = 12;
constexpr CMPIUint16 operational_status_ok = 2;
constexpr CMPIUint16 operational_status_error = 6;
constexpr CMPIUint16 health_state_ok = 5;
constexpr CMPIUint16 health_state_major_failure = 20;
// The platform library tells no capacity: 0 is the schema's "no maximum
// given".
constexpr CMPIUint64 no_maximum_given = 0;
// ClearLog's and RequestStateChange's "Not Supported": the platform library
// offers no way to clear the SEL or to change its state.
constexpr CMPIUint32 method_not_supported = 1;

// A uint16 array of one element, or nullptr when the broker makes none.
CMPIArray* one_element_array(const CMPIBroker* broker, CMPIUint16 element)
{
    CMPIArray* array = broker->eft->newArray(broker, 1, CMPI_uint16, nullptr);
    if (!is_built(array))
        return nullptr;
    const CMPIValue value = value_with(&CMPIValue::uint16, element);
    array->ft->setElementAt(array, 0, &value, CMPI_uint16);
    return array;
}

} // namespace

SelState state_of_open_sel()
{
    SelState state{true, static_cast<std::uint32_t>(UtilSelGetCurrentNumberRecord()), std::nullopt};
    // From the newest entry back, past the OEM records that carry no time.
    for (std::uint32_t index = state.count; index != 0; --index) {
        const SelEntry entry = fetch_sel_entry(index);
        if (carries_timestamp(entry)) {
            state.newest_timestamp = timestamp_of(entry);
            break;
        }
    }
    return state;
}

SelState read_sel_state()
{
    if (GlobalParaInit() == 0) {
        reportInitFailure();
        return SelState{};
    }
    const GlobalContext context;
    return state_of_open_sel();
}

CMPIObjectPath* make_log_path(const CMPIBroker* broker, const char* name_space)
{
    CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, log_class_name, nullptr);
    if (is_built(path))
        path->ft->addKey(path, property::instance_id, chars_value(log_instance_id), CMPI_chars);
    return path;
}

CMPIInstance* make_log_instance(const CMPIBroker* broker, const char* name_space, const SelState& state,
                                const PropertyList& wanted)
{
    CMPIObjectPath* path = make_log_path(broker, name_space);
    if (!is_built(path))
        return nullptr;
    CMPIInstance* instance = broker->eft->newInstance(broker, path, nullptr);
    if (!is_built(instance))
        return instance;
    const auto set = [&](const char* name, const CMPIValue* value, CMPIType type) {
        if (wanted.wants(name))
            instance->ft->setProperty(instance, name, value, type);
    };
    const auto set_value = [&](const char* name, const CMPIValue& value, CMPIType type) { set(name, &value, type); };
    const auto set_uint16 = [&](const char* name, CMPIUint16 value) {
        set_value(name, value_with(&CMPIValue::uint16, value), CMPI_uint16);
    };

    set(property::instance_id, chars_value(log_instance_id), CMPI_chars);
    set(property::name, chars_value(record_log_name), CMPI_chars);
    set(property::element_name, chars_value(record_log_name), CMPI_chars);
    // Unknown while the SEL cannot be read: left NULL.
    if (state.readable)
        set_value(property::current_number_of_records, value_with(&CMPIValue::uint64, CMPIUint64{state.count}),
                  CMPI_uint64);
    set_value(property::max_number_of_records, value_with(&CMPIValue::uint64, no_maximum_given), CMPI_uint64);
    set_uint16(property::log_state, state.readable ? log_state_normal : log_state_not_applicable);
    set_uint16(property::overwrite_policy, overwrite_policy_unknown);
    set_uint16(property::enabled_state, enabled_state_enabled);
    set_uint16(property::requested_state, requested_state_not_applicable);
    if (wanted.wants(property::operational_status)) {
        CMPIArray* status =
            one_element_array(broker, state.readable ? operational_status_ok : operational_status_error);
        if (status != nullptr)
            set_value(property::operational_status, value_with(&CMPIValue::array, status), CMPI_uint16A);
    }
    set_uint16(property::health_state, state.readable ? health_state_ok : health_state_major_failure);
    // NULL without a timestamped record: the log never changed, or cannot
    // be read.
    if (state.newest_timestamp && wanted.wants(property::time_of_last_change)) {
        CMPIDateTime* newest = new_sel_date_time(broker, *state.newest_timestamp);
        set_value(property::time_of_last_change, value_with(&CMPIValue::dateTime, newest), CMPI_dateTime);
    }
    return instance;
}

bool names_the_log(const CMPIObjectPath* path) noexcept
{
    const std::optional<std::string_view> class_name = class_name_of(path);
    const std::optional<std::string_view> instance_id = key_text(path, property::instance_id);
    // InstanceID is a value: it matches as it is.
    return class_name && same_cim_name(*class_name, log_class_name) && instance_id && *instance_id == log_instance_id;
}

std::variant<CMPIUint32, CMPIrc> invoke_log_method(const char* method) noexcept
{
    if (method != nullptr && (same_cim_name(method, "ClearLog") || same_cim_name(method, "RequestStateChange")))
        return method_not_supported;
    return CMPI_RC_ERR_METHOD_NOT_FOUND;
}

} // namespace ipmi_provider
