#include "standins/cmpi_broker/test_broker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace cmpi_test {
namespace {

// Every object is a standard-layout shell { CMPI header, impl } so that the
// impl is found from the header even when a fault cleared its hdl (a string's
// hdl is its character data and cannot point anywhere else).
template <class C, class I>
struct Shell {
    C cmpi;
    I* impl;
};

struct StringImpl;
struct DateTimeImpl;
struct PathImpl;
struct InstanceImpl;
struct ResultImpl;

using StringShell = Shell<CMPIString, StringImpl>;
using DateTimeShell = Shell<CMPIDateTime, DateTimeImpl>;
using PathShell = Shell<CMPIObjectPath, PathImpl>;
using InstanceShell = Shell<CMPIInstance, InstanceImpl>;
using ResultShell = Shell<CMPIResult, ResultImpl>;

static_assert(std::is_standard_layout_v<StringShell> && std::is_standard_layout_v<PathShell> &&
              std::is_standard_layout_v<InstanceShell> && std::is_standard_layout_v<DateTimeShell> &&
              std::is_standard_layout_v<ResultShell>);

template <class I, class C>
I* impl_of(const C* object)
{
    return reinterpret_cast<const Shell<C, I>*>(object)->impl;
}

struct PathData {
    std::string name_space;
    std::string class_name;
    std::string host_name;
    std::deque<Property> keys; // deque: a chars value points into its element
};

struct StringImpl {
    Broker::Core* core;
    std::string text;
    StringShell shell;
};

struct DateTimeImpl {
    Broker::Core* core;
    std::string text;
    DateTimeShell shell;
};

struct PathImpl {
    Broker::Core* core;
    PathData data;
    CMPIString* cached_name_space; // no-op mode answers getNameSpace with it
    PathShell shell;
};

struct InstanceImpl {
    Broker::Core* core;
    PathData path;
    std::deque<Property> properties;
    InstanceShell shell;
};

struct ResultImpl {
    Broker::Core* core;
    std::vector<const CMPIObjectPath*> paths;
    std::vector<const CMPIInstance*> instances;
    std::size_t returned;
    std::size_t done;
    ResultShell shell;
};

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

Property* find_property(std::deque<Property>& list, std::string_view name)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const Property& p) { return same_name(p.name, name); });
    return it == list.end() ? nullptr : &*it;
}

// A stored chars value points at the broker's own copy of the text.
void point_chars_at_own_text(Property& p)
{
    if (p.value.type == CMPI_chars && (p.value.state & CMPI_nullValue) == 0)
        p.value.raw.chars = p.value.text.data();
}

void store_property(std::deque<Property>& list, std::string_view name, Value value)
{
    Property* p = find_property(list, name);
    if (p == nullptr) {
        list.push_back(Property{std::string(name), {}});
        p = &list.back();
    }
    p->value = std::move(value);
    point_chars_at_own_text(*p);
}

void copy_properties(std::deque<Property>& to, const std::deque<Property>& from)
{
    to = from;
    for (Property& p : to)
        point_chars_at_own_text(p);
}

void copy_path_data(PathData& to, const PathData& from)
{
    to.name_space = from.name_space;
    to.class_name = from.class_name;
    to.host_name = from.host_name;
    copy_properties(to.keys, from.keys);
}

std::string text_or_null(const char* text)
{
    return text != nullptr ? text : "<null>";
}

std::string date_time_text_of(const CMPIDateTime* dt)
{
    if (dt == nullptr || dt->hdl == nullptr)
        return {};
    return impl_of<DateTimeImpl>(dt)->text;
}

// Keeps a number and its decimal text from the one member that type names.
template <class Number>
void keep_number(Value& out, const CMPIValue& value, Number CMPIValue::*member)
{
    out.raw.*member = value.*member;
    out.text = std::to_string(value.*member);
}

// Reads a value argument the CMPI way: value points to the member matching
// type, except for CMPI_chars where value is the char * itself. Only that
// member is read: the caller's variable may be smaller than a CMPIValue.
Value read_value(const CMPIValue* value, CMPIType type)
{
    Value out;
    out.type = type;
    out.state = CMPI_goodValue;
    if (type == CMPI_chars) {
        const char* chars = reinterpret_cast<const char*>(value);
        if (chars == nullptr)
            out.state = CMPI_nullValue;
        else
            out.text = chars;
        return out;
    }
    if (value == nullptr) {
        out.state = CMPI_nullValue;
        return out;
    }
    switch (type) {
    case CMPI_string:
        out.raw.string = value->string;
        if (value->string == nullptr)
            out.state = CMPI_nullValue;
        else if (value->string->hdl != nullptr)
            out.text = static_cast<const char*>(value->string->hdl);
        break;
    case CMPI_dateTime:
        out.raw.dateTime = value->dateTime;
        out.text = date_time_text_of(value->dateTime);
        break;
    case CMPI_boolean:
        out.raw.boolean = value->boolean;
        out.text = value->boolean != 0 ? "true" : "false";
        break;
    case CMPI_char16:
        keep_number(out, *value, &CMPIValue::char16);
        break;
    case CMPI_uint8:
        keep_number(out, *value, &CMPIValue::uint8);
        break;
    case CMPI_uint16:
        keep_number(out, *value, &CMPIValue::uint16);
        break;
    case CMPI_uint32:
        keep_number(out, *value, &CMPIValue::uint32);
        break;
    case CMPI_uint64:
        keep_number(out, *value, &CMPIValue::uint64);
        break;
    case CMPI_sint8:
        keep_number(out, *value, &CMPIValue::sint8);
        break;
    case CMPI_sint16:
        keep_number(out, *value, &CMPIValue::sint16);
        break;
    case CMPI_sint32:
        keep_number(out, *value, &CMPIValue::sint32);
        break;
    case CMPI_sint64:
        keep_number(out, *value, &CMPIValue::sint64);
        break;
    case CMPI_real32:
        keep_number(out, *value, &CMPIValue::real32);
        break;
    case CMPI_real64:
        keep_number(out, *value, &CMPIValue::real64);
        break;
    case CMPI_ref:
        out.raw.ref = value->ref;
        break;
    case CMPI_instance:
        out.raw.inst = value->inst;
        break;
    default:
        break; // kept as type only
    }
    return out;
}

CMPIStatus status_of(CMPIrc rc)
{
    return CMPIStatus{rc, nullptr};
}

void set_status(CMPIStatus* rc, CMPIrc code)
{
    if (rc != nullptr)
        *rc = status_of(code);
}

CMPIData missing_data()
{
    return CMPIData{CMPI_null, CMPI_notFound, {}};
}

CMPIData data_of(const Value& v)
{
    return CMPIData{v.type, v.state, v.raw};
}

extern CMPIBrokerEncFT enc_ft;
extern CMPIStringFT string_ft;
extern CMPIDateTimeFT date_time_ft;
extern CMPIObjectPathFT path_ft;
extern CMPIInstanceFT instance_ft;
extern CMPIResultFT result_ft;
extern CMPIObjectPathFT noop_path_ft;
extern CMPIInstanceFT noop_instance_ft;

CMPIBrokerFT broker_ft = {0,
                          CMPICurrentVersion,
                          "cmpi_test_broker",
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};
CMPIContextFT context_ft = {CMPICurrentVersion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace

struct Broker::Core {
    struct PendingFault {
        std::string service;
        std::size_t remaining;
        Fault fault;
    };

    Mode mode;
    // Object managers call providers from several threads at once, all on one
    // broker: the call log, the pending faults and the object lists are
    // changed under this lock. Recursive: a service's frame makes objects.
    mutable std::recursive_mutex mutex;
    CMPIBroker broker{};
    CMPIContext context{};
    std::vector<Call> calls;
    std::function<void(const Call&)> observer;
    std::vector<PendingFault> faults;
    std::vector<std::unique_ptr<StringImpl>> strings;
    std::vector<std::unique_ptr<DateTimeImpl>> date_times;
    std::vector<std::unique_ptr<PathImpl>> paths;
    std::vector<std::unique_ptr<InstanceImpl>> instances;
    std::vector<std::unique_ptr<ResultImpl>> results;
    // No-op mode: the one object each factory hands out.
    PathImpl* noop_path = nullptr;
    InstanceImpl* noop_instance = nullptr;
    StringImpl* noop_string = nullptr;
    DateTimeImpl* noop_date_time = nullptr;

    explicit Core(Mode m) : mode(m)
    {
        broker = CMPIBroker{this, &broker_ft, &enc_ft, nullptr, nullptr};
        context = CMPIContext{this, &context_ft};
        if (mode == Mode::no_op) {
            noop_path = make_path("root/cimv2", "IPMI_LogRecord");
            noop_path->shell.cmpi.ft = &noop_path_ft;
            noop_instance = make_instance(noop_path->data);
            noop_instance->shell.cmpi.ft = &noop_instance_ft;
            noop_string = make_string("root/cimv2");
            noop_date_time = make_date_time("19700101000000.000000+800");
        }
    }

    bool recording() const { return mode == Mode::recording; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex); }

    Call& record(std::string service, std::vector<std::string> texts, const CMPIStatus* rc, const void* object)
    {
        auto guard = lock();
        calls.push_back(Call{std::move(service), std::move(texts), {}, rc != nullptr, object});
        if (observer)
            observer(calls.back());
        return calls.back();
    }

    std::optional<Fault> take_fault(std::string_view service)
    {
        auto guard = lock();
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->service != service)
                continue;
            if (--it->remaining == 0) {
                Fault f = it->fault;
                faults.erase(it);
                return f;
            }
        }
        return std::nullopt;
    }

    StringImpl* make_string(const char* text)
    {
        auto guard = lock();
        auto s = std::make_unique<StringImpl>(StringImpl{this, text != nullptr ? text : "", {}});
        s->shell = StringShell{{text != nullptr ? s->text.data() : nullptr, &string_ft}, s.get()};
        strings.push_back(std::move(s));
        return strings.back().get();
    }

    DateTimeImpl* make_date_time(const char* text)
    {
        auto guard = lock();
        auto d = std::make_unique<DateTimeImpl>(DateTimeImpl{this, text, {}});
        d->shell = DateTimeShell{{d.get(), &date_time_ft}, d.get()};
        date_times.push_back(std::move(d));
        return date_times.back().get();
    }

    PathImpl* make_path(std::string_view ns, std::string_view cn)
    {
        auto guard = lock();
        auto p =
            std::make_unique<PathImpl>(PathImpl{this, PathData{std::string(ns), std::string(cn), {}, {}}, nullptr, {}});
        p->shell = PathShell{{p.get(), &path_ft}, p.get()};
        paths.push_back(std::move(p));
        return paths.back().get();
    }

    PathImpl* make_path(const PathData& from)
    {
        PathImpl* p = make_path(from.name_space, from.class_name);
        copy_path_data(p->data, from);
        return p;
    }

    InstanceImpl* make_instance(const PathData& from)
    {
        auto guard = lock();
        auto i = std::make_unique<InstanceImpl>(InstanceImpl{this, {}, {}, {}});
        copy_path_data(i->path, from);
        i->shell = InstanceShell{{i.get(), &instance_ft}, i.get()};
        instances.push_back(std::move(i));
        return instances.back().get();
    }

    // The common frame of a service that returns an object: recorded, and a
    // pending fault turns the result into NULL or an object without handle.
    template <class C, class Make>
    C* object_service(std::string service, std::vector<std::string> texts, CMPIStatus* rc, Make make)
    {
        auto guard = lock();
        std::size_t index = calls.size();
        record(service, std::move(texts), rc, nullptr);
        std::optional<Fault> fault = take_fault(service);
        if (fault == Fault::null_object) {
            set_status(rc, CMPI_RC_ERR_FAILED);
            return nullptr;
        }
        C* object = make();
        if (object == nullptr) {
            set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER);
            return nullptr;
        }
        if (fault == Fault::null_handle)
            object->hdl = nullptr;
        calls[index].object = object;
        set_status(rc, fault == Fault::error_status ? CMPI_RC_ERR_FAILED : CMPI_RC_OK);
        return object;
    }

    // The common frame of a service that returns a status or data: recorded;
    // any pending fault makes it report CMPI_RC_ERR_FAILED.
    CMPIrc status_service(std::string service, std::vector<std::string> texts, const CMPIStatus* rc, const void* object,
                          Value value)
    {
        auto guard = lock();
        Call& call = record(service, std::move(texts), rc, object);
        call.value = std::move(value);
        return take_fault(service) ? CMPI_RC_ERR_FAILED : CMPI_RC_OK;
    }

    // A call on an object whose handle is NULL: the caller should have checked.
    CMPIrc misuse(std::string service, const void* object)
    {
        auto guard = lock();
        record(std::move(service), {}, nullptr, object);
        return CMPI_RC_ERR_INVALID_HANDLE;
    }
};

namespace {

Broker::Core& core_of(const CMPIBroker* mb)
{
    return *static_cast<Broker::Core*>(mb->hdl);
}

// ---- broker factories ----------------------------------------------------

CMPIInstance* newInstance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    if (!core.recording()) {
        set_status(rc, CMPI_RC_OK);
        return &core.noop_instance->shell.cmpi;
    }
    return core.object_service<CMPIInstance>("newInstance", {}, rc, [&]() -> CMPIInstance* {
        if (op == nullptr || op->hdl == nullptr)
            return nullptr;
        return &core.make_instance(impl_of<PathImpl>(op)->data)->shell.cmpi;
    });
}

CMPIObjectPath* newObjectPath(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    if (!core.recording()) {
        set_status(rc, CMPI_RC_OK);
        return &core.noop_path->shell.cmpi;
    }
    return core.object_service<CMPIObjectPath>("newObjectPath", {text_or_null(ns), text_or_null(cn)}, rc, [&] {
        return &core.make_path(ns != nullptr ? ns : "", cn != nullptr ? cn : "")->shell.cmpi;
    });
}

CMPIString* newString(const CMPIBroker* mb, const char* data, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    if (!core.recording()) {
        set_status(rc, CMPI_RC_OK);
        return &core.noop_string->shell.cmpi;
    }
    return core.object_service<CMPIString>("newString", {text_or_null(data)}, rc,
                                           [&] { return &core.make_string(data)->shell.cmpi; });
}

CMPIDateTime* newDateTimeFromChars(const CMPIBroker* mb, const char* utc_time, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    if (!core.recording()) {
        set_status(rc, CMPI_RC_OK);
        return &core.noop_date_time->shell.cmpi;
    }
    return core.object_service<CMPIDateTime>("newDateTimeFromChars", {text_or_null(utc_time)}, rc,
                                             [&]() -> CMPIDateTime* {
                                                 // A CIM datetime text is always 25 characters long.
                                                 if (utc_time == nullptr || std::strlen(utc_time) != 25)
                                                     return nullptr;
                                                 return &core.make_date_time(utc_time)->shell.cmpi;
                                             });
}

CMPIBrokerEncFT enc_ft = {CMPICurrentVersion,
                          newInstance,
                          newObjectPath,
                          nullptr,
                          newString,
                          nullptr,
                          nullptr,
                          nullptr,
                          newDateTimeFromChars,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

// ---- strings and datetimes -------------------------------------------------

template <class C, class I>
CMPIStatus release_object(C* object)
{
    Broker::Core& core = *impl_of<I>(object)->core;
    if (core.recording())
        core.record("release", {}, nullptr, object);
    return status_of(CMPI_RC_OK); // the broker keeps every object until it ends
}

CMPIString* clone_string(const CMPIString* st, CMPIStatus* rc)
{
    StringImpl* s = impl_of<StringImpl>(st);
    return s->core->object_service<CMPIString>("clone", {}, rc, [&] {
        return &s->core->make_string(st->hdl != nullptr ? s->text.c_str() : nullptr)->shell.cmpi;
    });
}

const char* get_char_ptr(const CMPIString* st, CMPIStatus* rc)
{
    set_status(rc, CMPI_RC_OK);
    return static_cast<const char*>(st->hdl);
}

CMPIStringFT string_ft = {CMPICurrentVersion, release_object<CMPIString, StringImpl>, clone_string, get_char_ptr};

CMPIDateTime* clone_date_time(const CMPIDateTime* dt, CMPIStatus* rc)
{
    DateTimeImpl* d = impl_of<DateTimeImpl>(dt);
    return d->core->object_service<CMPIDateTime>("clone", {}, rc,
                                                 [&] { return &d->core->make_date_time(d->text.c_str())->shell.cmpi; });
}

CMPIString* get_string_format(const CMPIDateTime* dt, CMPIStatus* rc)
{
    DateTimeImpl* d = impl_of<DateTimeImpl>(dt);
    return d->core->object_service<CMPIString>("getStringFormat", {}, rc,
                                               [&] { return &d->core->make_string(d->text.c_str())->shell.cmpi; });
}

CMPIBoolean is_interval(const CMPIDateTime* dt, CMPIStatus* rc)
{
    set_status(rc, CMPI_RC_OK);
    const std::string& text = impl_of<DateTimeImpl>(dt)->text;
    return text.size() == 25 && text[21] == ':'; // intervals carry ":000" as offset
}

CMPIDateTimeFT date_time_ft = {CMPICurrentVersion, release_object<CMPIDateTime, DateTimeImpl>,
                               clone_date_time,    nullptr,
                               get_string_format,  is_interval};

// ---- object paths ----------------------------------------------------------

CMPIObjectPath* clone_path(const CMPIObjectPath* op, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return p->core->object_service<CMPIObjectPath>("clone", {}, rc,
                                                   [&] { return &p->core->make_path(p->data)->shell.cmpi; });
}

CMPIStatus set_path_text(CMPIObjectPath* op, const char* text, std::string PathData::*field, const char* service)
{
    PathImpl* p = impl_of<PathImpl>(op);
    Broker::Core& core = *p->core;
    if (op->hdl == nullptr)
        return status_of(core.misuse(service, op));
    p->data.*field = text != nullptr ? text : "";
    if (!core.recording()) {
        if (field == &PathData::name_space)
            p->cached_name_space = &core.make_string(p->data.name_space.c_str())->shell.cmpi;
        return status_of(CMPI_RC_OK);
    }
    return status_of(core.status_service(service, {text_or_null(text)}, nullptr, op, {}));
}

CMPIStatus set_name_space(CMPIObjectPath* op, const char* ns)
{
    return set_path_text(op, ns, &PathData::name_space, "setNameSpace");
}

CMPIStatus set_hostname(CMPIObjectPath* op, const char* hn)
{
    return set_path_text(op, hn, &PathData::host_name, "setHostname");
}

CMPIStatus set_class_name(CMPIObjectPath* op, const char* cn)
{
    return set_path_text(op, cn, &PathData::class_name, "setClassName");
}

CMPIString* get_path_text(const CMPIObjectPath* op, CMPIStatus* rc, std::string PathData::*field, const char* service)
{
    PathImpl* p = impl_of<PathImpl>(op);
    Broker::Core& core = *p->core;
    if (op->hdl == nullptr) {
        set_status(rc, core.misuse(service, op));
        return nullptr;
    }
    if (!core.recording() && field == &PathData::name_space) {
        set_status(rc, CMPI_RC_OK);
        return p->cached_name_space;
    }
    return core.object_service<CMPIString>(service, {}, rc,
                                           [&] { return &core.make_string((p->data.*field).c_str())->shell.cmpi; });
}

CMPIString* getNameSpace(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return get_path_text(op, rc, &PathData::name_space, "getNameSpace");
}

CMPIString* get_hostname(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return get_path_text(op, rc, &PathData::host_name, "getHostname");
}

CMPIString* get_class_name(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return get_path_text(op, rc, &PathData::class_name, "getClassName");
}

CMPIStatus addKey(CMPIObjectPath* op, const char* name, const CMPIValue* value, const CMPIType type)
{
    PathImpl* p = impl_of<PathImpl>(op);
    Broker::Core& core = *p->core;
    if (op->hdl == nullptr)
        return status_of(core.misuse("addKey", op));
    Value v = read_value(value, type);
    if (v.state == CMPI_goodValue)
        v.state = CMPI_keyValue;
    CMPIrc rc = CMPI_RC_OK;
    if (core.recording())
        rc = core.status_service("addKey", {text_or_null(name)}, nullptr, op, v);
    if (name != nullptr)
        store_property(p->data.keys, name, std::move(v));
    return status_of(rc);
}

CMPIData getKey(const CMPIObjectPath* op, const char* name, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    Broker::Core& core = *p->core;
    if (op->hdl == nullptr) {
        set_status(rc, core.misuse("getKey", op));
        return missing_data();
    }
    Property* key = name != nullptr ? find_property(p->data.keys, name) : nullptr;
    CMPIData data = key != nullptr ? data_of(key->value) : missing_data();
    CMPIrc code = key != nullptr ? CMPI_RC_OK : CMPI_RC_ERR_NO_SUCH_PROPERTY;
    if (core.recording() &&
        core.status_service("getKey", {text_or_null(name)}, rc, op,
                            key != nullptr ? key->value : Value{CMPI_null, CMPI_notFound, {}, {}}) != CMPI_RC_OK)
        code = CMPI_RC_ERR_FAILED;
    set_status(rc, code);
    return data;
}

CMPIData get_key_at(const CMPIObjectPath* op, CMPICount index, CMPIString** name, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    if (op->hdl == nullptr || index >= p->data.keys.size()) {
        set_status(rc, op->hdl == nullptr ? p->core->misuse("getKeyAt", op) : CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return missing_data();
    }
    const Property& key = p->data.keys[index];
    if (name != nullptr)
        *name = &p->core->make_string(key.name.c_str())->shell.cmpi;
    set_status(rc, CMPI_RC_OK);
    return data_of(key.value);
}

CMPICount get_key_count(const CMPIObjectPath* op, CMPIStatus* rc)
{
    set_status(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(impl_of<PathImpl>(op)->data.keys.size());
}

CMPIObjectPathFT path_ft = {CMPICurrentVersion,
                            release_object<CMPIObjectPath, PathImpl>,
                            clone_path,
                            set_name_space,
                            getNameSpace,
                            set_hostname,
                            get_hostname,
                            set_class_name,
                            get_class_name,
                            addKey,
                            getKey,
                            get_key_at,
                            get_key_count,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};

// ---- instances -------------------------------------------------------------

CMPIInstance* clone_instance(const CMPIInstance* inst, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return i->core->object_service<CMPIInstance>("clone", {}, rc, [&] {
        InstanceImpl* copy = i->core->make_instance(i->path);
        copy_properties(copy->properties, i->properties);
        return &copy->shell.cmpi;
    });
}

CMPIData get_property(const CMPIInstance* inst, const char* name, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    Property* p = name != nullptr && inst->hdl != nullptr ? find_property(i->properties, name) : nullptr;
    set_status(rc, p != nullptr ? CMPI_RC_OK : CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return p != nullptr ? data_of(p->value) : missing_data();
}

CMPIData get_property_at(const CMPIInstance* inst, CMPICount index, CMPIString** name, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    if (inst->hdl == nullptr || index >= i->properties.size()) {
        set_status(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return missing_data();
    }
    const Property& p = i->properties[index];
    if (name != nullptr)
        *name = &i->core->make_string(p.name.c_str())->shell.cmpi;
    set_status(rc, CMPI_RC_OK);
    return data_of(p.value);
}

CMPICount get_property_count(const CMPIInstance* inst, CMPIStatus* rc)
{
    set_status(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(impl_of<InstanceImpl>(inst)->properties.size());
}

CMPIStatus setProperty(const CMPIInstance* inst, const char* name, const CMPIValue* value, CMPIType type)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    Broker::Core& core = *i->core;
    if (inst->hdl == nullptr)
        return status_of(core.misuse("setProperty", inst));
    Value v = read_value(value, type);
    CMPIrc rc = CMPI_RC_OK;
    if (core.recording())
        rc = core.status_service("setProperty", {text_or_null(name)}, nullptr, inst, v);
    if (name != nullptr)
        store_property(i->properties, name, std::move(v));
    return status_of(rc);
}

CMPIObjectPath* get_object_path(const CMPIInstance* inst, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return i->core->object_service<CMPIObjectPath>("getObjectPath", {}, rc,
                                                   [&] { return &i->core->make_path(i->path)->shell.cmpi; });
}

CMPIStatus set_object_path(CMPIInstance* inst, const CMPIObjectPath* op)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    if (inst->hdl == nullptr)
        return status_of(i->core->misuse("setObjectPath", inst));
    if (op == nullptr || op->hdl == nullptr)
        return status_of(CMPI_RC_ERR_INVALID_PARAMETER);
    copy_path_data(i->path, impl_of<PathImpl>(op)->data);
    return status_of(CMPI_RC_OK);
}

CMPIInstanceFT instance_ft = {CMPICurrentVersion,
                              release_object<CMPIInstance, InstanceImpl>,
                              clone_instance,
                              get_property,
                              get_property_at,
                              get_property_count,
                              setProperty,
                              get_object_path,
                              nullptr,
                              set_object_path,
                              nullptr};

// ---- results ---------------------------------------------------------------

CMPIStatus returnObjectPath(const CMPIResult* rslt, const CMPIObjectPath* ref)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    ++r->returned;
    if (!r->core->recording())
        return status_of(CMPI_RC_OK);
    r->paths.push_back(ref);
    return status_of(r->core->status_service("returnObjectPath", {}, nullptr, ref, {}));
}

CMPIStatus returnInstance(const CMPIResult* rslt, const CMPIInstance* inst)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    ++r->returned;
    if (!r->core->recording())
        return status_of(CMPI_RC_OK);
    r->instances.push_back(inst);
    return status_of(r->core->status_service("returnInstance", {}, nullptr, inst, {}));
}

CMPIStatus returnDone(const CMPIResult* rslt)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    ++r->done;
    if (!r->core->recording())
        return status_of(CMPI_RC_OK);
    return status_of(r->core->status_service("returnDone", {}, nullptr, rslt, {}));
}

CMPIResultFT result_ft = {CMPICurrentVersion, nullptr,          nullptr,    nullptr,
                          returnInstance,     returnObjectPath, returnDone, nullptr};

// ---- the no-op objects' tables ---------------------------------------------

CMPIStatus noop_release(CMPIObjectPath*)
{
    return status_of(CMPI_RC_OK);
}

CMPIStatus noop_add_key(CMPIObjectPath*, const char*, const CMPIValue*, const CMPIType)
{
    return status_of(CMPI_RC_OK);
}

CMPIStatus noop_set_property(const CMPIInstance*, const char*, const CMPIValue*, CMPIType)
{
    return status_of(CMPI_RC_OK);
}

CMPIObjectPathFT noop_path_ft = {CMPICurrentVersion,
                                 noop_release,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 noop_add_key,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

CMPIInstanceFT noop_instance_ft = {CMPICurrentVersion, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   noop_set_property,  nullptr, nullptr, nullptr, nullptr};

PathView view_of(const PathData& data)
{
    return PathView{data.name_space, data.class_name, data.host_name,
                    std::vector<Property>(data.keys.begin(), data.keys.end())};
}

} // namespace

// ---- the C++ side ----------------------------------------------------------

Broker::Broker(Mode mode) : core_(std::make_unique<Core>(mode)) {}
Broker::~Broker() = default;

const CMPIBroker* Broker::cmpi() const
{
    return &core_->broker;
}
const CMPIContext* Broker::context() const
{
    return &core_->context;
}

const CMPIResult* Broker::new_result()
{
    auto r = std::make_unique<ResultImpl>(ResultImpl{core_.get(), {}, {}, 0, 0, {}});
    r->shell = ResultShell{{r.get(), &result_ft}, r.get()};
    auto guard = core_->lock();
    core_->results.push_back(std::move(r));
    return &core_->results.back()->shell.cmpi;
}

CMPIObjectPath* Broker::new_path(std::string_view name_space, std::string_view class_name)
{
    PathImpl* p = core_->make_path(name_space, class_name);
    p->cached_name_space = &core_->make_string(p->data.name_space.c_str())->shell.cmpi;
    return &p->shell.cmpi;
}

void Broker::addKey(CMPIObjectPath* path, std::string_view name, CMPIType type, CMPIValueState state, CMPIValue value)
{
    Value v = type == CMPI_chars ? read_value(reinterpret_cast<const CMPIValue*>(value.chars), type)
                                 : read_value(&value, type);
    v.state = state;
    store_property(impl_of<PathImpl>(path)->data.keys, name, std::move(v));
}

CMPIString* Broker::newString(const char* text)
{
    return &core_->make_string(text)->shell.cmpi;
}

void Broker::fail_call(std::string_view service, std::size_t nth, Fault fault)
{
    auto guard = core_->lock();
    core_->faults.push_back(Core::PendingFault{std::string(service), nth, fault});
}

const std::vector<Call>& Broker::calls() const
{
    return core_->calls;
}

std::vector<Call> Broker::calls_to(std::string_view service) const
{
    auto guard = core_->lock();
    std::vector<Call> out;
    std::copy_if(core_->calls.begin(), core_->calls.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.service == service; });
    return out;
}

std::size_t Broker::count(std::string_view service) const
{
    auto guard = core_->lock();
    return static_cast<std::size_t>(
        std::count_if(core_->calls.begin(), core_->calls.end(), [&](const Call& c) { return c.service == service; }));
}

void Broker::clear_calls()
{
    auto guard = core_->lock();
    core_->calls.clear();
}

void Broker::on_call(std::function<void(const Call&)> observer)
{
    core_->observer = std::move(observer);
}

PathView Broker::path(const CMPIObjectPath* path) const
{
    return view_of(impl_of<PathImpl>(path)->data);
}

InstanceView Broker::instance(const CMPIInstance* instance) const
{
    const InstanceImpl* i = impl_of<InstanceImpl>(instance);
    return InstanceView{view_of(i->path), std::vector<Property>(i->properties.begin(), i->properties.end())};
}

std::string Broker::date_time_text(const CMPIDateTime* date_time) const
{
    return date_time_text_of(date_time);
}

std::vector<const CMPIObjectPath*> Broker::returned_paths(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->paths;
}

std::vector<const CMPIInstance*> Broker::returned_instances(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->instances;
}

std::size_t Broker::returned_count(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->returned;
}

std::size_t Broker::done_count(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->done;
}

} // namespace cmpi_test
