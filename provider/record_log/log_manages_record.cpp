#include "provider/record_log/log_manages_record.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "provider/record/log_record.h"
#include "provider/record_log/record_log.h"
#include "provider/sel/sel_walk.h"

namespace ipmi_provider {
namespace {

constexpr CMPIStatus ok_status = {CMPI_RC_OK, nullptr};
constexpr CMPIStatus not_found_status = {CMPI_RC_ERR_NOT_FOUND, nullptr};
constexpr char path_failure[] = "Could not construct object path";
constexpr char instance_failure[] = "Could not construct object instance";

// The association's references, which are also the roles its ends play.
constexpr char log_role[] = "Log";
constexpr char record_role[] = "Record";

// Each class with its ancestors, as the schema and the project's MOF derive
// them: a class filter names one of these or lets nothing through.
constexpr std::string_view association_lineage[] = {association_class_name, "CIM_LogManagesRecord"};
constexpr std::string_view log_lineage[] = {log_class_name,
                                            "CIM_RecordLog",
                                            "CIM_Log",
                                            "CIM_EnabledLogicalElement",
                                            "CIM_LogicalElement",
                                            "CIM_ManagedSystemElement",
                                            "CIM_ManagedElement"};
constexpr std::string_view record_lineage[] = {record_class_name, "CIM_LogRecord", "CIM_RecordForLog",
                                               "CIM_ManagedElement"};

enum class End { log, record };

End other(End end)
{
    return end == End::log ? End::record : End::log;
}

const char* role_of(End end)
{
    return end == End::log ? log_role : record_role;
}

std::span<const std::string_view> lineage_of(End end)
{
    return end == End::log ? std::span<const std::string_view>(log_lineage)
                           : std::span<const std::string_view>(record_lineage);
}

// An object manager passes NULL for a filter the client left out; an
// empty name is taken the same way.
bool unnamed(const char* filter)
{
    return filter == nullptr || *filter == '\0';
}

bool is_a(std::span<const std::string_view> lineage, const char* class_filter)
{
    return unnamed(class_filter) || std::any_of(lineage.begin(), lineage.end(), [&](std::string_view name) {
               return same_cim_name(name, class_filter);
           });
}

bool plays(End end, const char* role_filter)
{
    return unnamed(role_filter) || same_cim_name(role_of(end), role_filter);
}

// Which end of the association ref names, if any: the log, or a record by
// its keys (which record the SEL answers).
std::optional<End> end_named_by(const CMPIObjectPath* ref)
{
    if (names_the_log(ref))
        return End::log;
    if (names_record_of_the_log(ref))
        return End::record;
    return std::nullopt;
}

CMPIStatus empty_answer(const CMPIResult* result)
{
    result->ft->returnDone(result);
    return ok_status;
}

bool answers_names(Answer answer)
{
    return answer == Answer::associator_names || answer == Answer::reference_names;
}

CMPIObjectPath* make_association_path(const CMPIBroker* broker, const char* name_space, CMPIObjectPath* log,
                                      CMPIObjectPath* record)
{
    if (!is_built(log) || !is_built(record))
        return nullptr;
    CMPIObjectPath* path = broker->eft->newObjectPath(broker, name_space, association_class_name, nullptr);
    if (!is_built(path))
        return path;
    for (const auto& [role, end] : {std::pair{log_role, log}, std::pair{record_role, record}}) {
        const CMPIValue value = value_with(&CMPIValue::ref, end);
        path->ft->addKey(path, role, &value, CMPI_ref);
    }
    return path;
}

CMPIInstance* make_association_instance(const CMPIBroker* broker, CMPIObjectPath* path, CMPIObjectPath* log,
                                        CMPIObjectPath* record, const PropertyList& wanted)
{
    if (!is_built(path))
        return nullptr;
    CMPIInstance* instance = broker->eft->newInstance(broker, path, nullptr);
    if (!is_built(instance))
        return instance;
    for (const auto& [role, end] : {std::pair{log_role, log}, std::pair{record_role, record}}) {
        const CMPIValue value = value_with(&CMPIValue::ref, end);
        if (wanted.wants(role))
            instance->ft->setProperty(instance, role, &value, CMPI_ref);
    }
    return instance;
}

// One operation's walk over pairs of the association, the log and one
// entry's record, seen from one end.
class PairWalk {
public:
    PairWalk(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref, End from, Answer answer,
             const PropertyList& wanted)
        : broker_(broker), result_(result), name_space_(ref), from_(from), answer_(answer), wanted_(wanted)
    {}

    // The answer for the pair of the log and entry, handed to the result.
    StepOutcome hand_pair(const SelEntry& entry)
    {
        const End far = other(from_);
        switch (answer_) {
        case Answer::associator_names:
            return hand_over(result_, name_space_, [&](const char* ns) {
                return far == End::record ? record_path(ns, entry) : log_path(ns);
            });
        case Answer::associators:
            return hand_over(result_, name_space_, [&](const char* ns) {
                return far == End::record ? make_record_instance(broker_, record_path(ns, entry), entry, wanted_)
                                          : make_log_instance(broker_, ns, state_of_open_sel(), wanted_);
            });
        case Answer::reference_names:
            return hand_over(result_, name_space_, [&](const char* ns) {
                CMPIObjectPath* log = log_path(ns);
                return make_association_path(broker_, ns, log, record_path(ns, entry));
            });
        case Answer::references:
            return hand_over(result_, name_space_, [&](const char* ns) {
                CMPIObjectPath* log = log_path(ns);
                CMPIObjectPath* record = record_path(ns, entry);
                return make_association_instance(broker_, make_association_path(broker_, ns, log, record), log, record,
                                                 wanted_);
            });
        }
        return StepOutcome::failed;
    }

    // From the log: every entry of the SEL.
    CMPIStatus every_pair()
    {
        return walk_sel(broker_, ok_status, result_, failure_message(),
                        [&](std::uint32_t index) { return hand_pair(fetch_sel_entry(index)); });
    }

    // From a record: the first entry with the wanted record ID, as the
    // record provider's lookup finds it; none when the SEL holds no such
    // record.
    CMPIStatus pair_of(std::optional<std::uint16_t> wanted_id)
    {
        return walk_sel(broker_, ok_status, result_, failure_message(), [&](std::uint32_t index) {
            return lookup_step(index, wanted_id,
                               [&](std::uint32_t match) { return hand_pair(fetch_sel_entry(match)); });
        });
    }

private:
    const char* failure_message() const { return answers_names(answer_) ? path_failure : instance_failure; }

    // The log's path, made once per operation: every pair shares it.
    CMPIObjectPath* log_path(const char* ns)
    {
        if (log_path_ == nullptr)
            log_path_ = make_log_path(broker_, ns);
        return log_path_;
    }

    // The record's path exactly as the record provider makes it.
    CMPIObjectPath* record_path(const char* ns, const SelEntry& entry)
    {
        return make_record_path(broker_, record_class_name, ns, entry);
    }

    const CMPIBroker* broker_;
    const CMPIResult* result_;
    RequestNamespace name_space_;
    End from_;
    Answer answer_;
    const PropertyList& wanted_;
    CMPIObjectPath* log_path_ = nullptr;
};

std::optional<std::uint16_t> record_id_named_by(const CMPIObjectPath* record)
{
    return requested_record_id(record->ft->getKey(record, cim_name::record_id, nullptr));
}

// The walk from ref's end once the filters let it through.
CMPIStatus answer_from(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref, End from,
                       Answer answer, const PropertyList& wanted)
{
    PairWalk walk(broker, result, ref, from, answer, wanted);
    return from == End::log ? walk.every_pair() : walk.pair_of(record_id_named_by(ref));
}

} // namespace

CMPIStatus associators(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                       const AssociatorFilter& filter, Answer answer, const PropertyList& wanted)
{
    const std::optional<End> from = end_named_by(ref);
    if (!from || !is_a(association_lineage, filter.assoc_class) ||
        !is_a(lineage_of(other(*from)), filter.result_class) || !plays(*from, filter.role) ||
        !plays(other(*from), filter.result_role))
        return empty_answer(result);
    return answer_from(broker, result, ref, *from, answer, wanted);
}

CMPIStatus references(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                      const ReferenceFilter& filter, Answer answer, const PropertyList& wanted)
{
    const std::optional<End> from = end_named_by(ref);
    if (!from || !is_a(association_lineage, filter.result_class) || !plays(*from, filter.role))
        return empty_answer(result);
    return answer_from(broker, result, ref, *from, answer, wanted);
}

CMPIStatus enumerate_associations(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                                  Answer answer, const PropertyList& wanted)
{
    return PairWalk(broker, result, ref, End::log, answer, wanted).every_pair();
}

CMPIStatus get_association(const CMPIBroker* broker, const CMPIResult* result, const CMPIObjectPath* ref,
                           const PropertyList& wanted)
{
    const std::optional<std::string_view> class_name = class_name_of(ref);
    const CMPIObjectPath* log = reference_key(ref, log_role);
    const CMPIObjectPath* record = reference_key(ref, record_role);
    if (!class_name || !same_cim_name(*class_name, association_class_name) || log == nullptr || !names_the_log(log) ||
        record == nullptr || !names_record_of_the_log(record))
        return not_found_status;
    return PairWalk(broker, result, ref, End::record, Answer::references, wanted).pair_of(record_id_named_by(record));
}

} // namespace ipmi_provider
