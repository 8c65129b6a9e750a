/*
 * Implements the broker side of CMPI in memory, so that provider code can be run against it and
 * its calls inspected. Providers enter through C function tables; the table functions find the
 * impl and Core behind an object and run their work inside maker, reader or writer, which in
 * recording mode log the call, refuse cleared handles and apply planned faults. Core owns the
 * objects, the log and the pending faults, and frees objects only when the Broker ends. The Broker
 * methods at the end reach the same Core without logging, to prepare input and read back results.
 */
#include "standins/cmpi_broker/test_broker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <initializer_list>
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
    // Must stay the first member: a pointer to a standard-layout struct and one to its first
    // member convert into each other, and impl_of relies on that.
    C cmpi;
    I* impl;
};

// Declared ahead because each impl holds its shell by value while the shell points back at the
// impl.
struct StringImpl;
struct DateTimeImpl;
struct PathImpl;
struct InstanceImpl;
struct ResultImpl;
struct ArrayImpl;

using StringShell = Shell<CMPIString, StringImpl>;
using DateTimeShell = Shell<CMPIDateTime, DateTimeImpl>;
using PathShell = Shell<CMPIObjectPath, PathImpl>;
using InstanceShell = Shell<CMPIInstance, InstanceImpl>;
using ResultShell = Shell<CMPIResult, ResultImpl>;
using ArrayShell = Shell<CMPIArray, ArrayImpl>;

// The cast in impl_of is defined only for standard-layout shells, so a member that breaks this
// must stop the build.
static_assert(std::is_standard_layout_v<StringShell> && std::is_standard_layout_v<PathShell> &&
              std::is_standard_layout_v<InstanceShell> && std::is_standard_layout_v<DateTimeShell> &&
              std::is_standard_layout_v<ResultShell> && std::is_standard_layout_v<ArrayShell>);

// Finds the impl from the header a provider holds. The object must be the cmpi member of a Shell
// made here, as the impl pointer is read from just behind it. Constness is dropped on the way,
// which lets setProperty change an instance it receives as const.
template <class I, class C>
I* impl_of(const C* object)
{
    return reinterpret_cast<const Shell<C, I>*>(object)->impl;
}

// The text arguments of a call, as the provider passed them.
using Texts = std::initializer_list<const char*>;

// Plain copying would leave chars values aimed at the source's text, so copies are made through
// copy_path_data.
struct PathData {
    std::string name_space;
    std::string class_name;
    std::string host_name;
    std::deque<Property> keys; // deque: a chars value points into its element
};

// The text is the owned storage; the shell's hdl points at its characters, so text must not change
// once the shell is set.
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
    // Set by Broker::new_path alone. While it is null, getNameSpace makes a new string on each
    // call in no-op mode too.
    CMPIString* name_space_string; // getNameSpace's answer in no-op mode
    PathShell shell;
};

// The path is the instance's own copy, so changing the object path it was made from leaves the
// instance as it was.
struct InstanceImpl {
    Broker::Core* core;
    PathData path;
    std::deque<Property> properties;
    InstanceShell shell;
};

// The number of elements is fixed at creation; setElementAt replaces elements but never adds one.
struct ArrayImpl {
    Broker::Core* core;
    CMPIType element_type;
    std::vector<Value> elements;
    ArrayShell shell;
};

// Paths and instances are kept as the pointers handed over, data as values read at that moment.
// The two counters also run in no-op mode, where the three lists stay empty.
struct ResultImpl {
    Broker::Core* core;
    std::vector<const CMPIObjectPath*> paths;
    std::vector<const CMPIInstance*> instances;
    std::vector<Value> data;
    std::size_t returned;
    std::size_t done;
    ResultShell shell;
};

bool same_name(std::string_view a, std::string_view b)
{
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a has. The lambda takes unsigned char since std::tolower is undefined for negative values
    // other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A linear search without regard to case. The pointer stays good while properties are appended,
// because a deque does not move its elements on push_back.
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

// Replaces the value in place when the name exists, keeping its position and first spelling:
// storing "Name" and then "NAME" leaves one property called "Name" with the second value.
void store_property(std::deque<Property>& list, std::string_view name, Value value)
{
    Property* p = find_property(list, name);
    if (p == nullptr) {
        list.push_back(Property{std::string(name), {}});
        p = &list.back();
    }
    p->value = std::move(value);
    // Has to follow the move into the list: a short string keeps its characters inside the string
    // object, so their address is settled only once the value is in its final place.
    point_chars_at_own_text(*p);
}

void copy_properties(std::deque<Property>& to, const std::deque<Property>& from)
{
    // After this assignment the raw chars pointers still aim at the strings in from; the loop
    // turns each to the copy beside it.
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
    // Building a std::string from a null pointer is undefined. The marker also keeps a null
    // argument apart from an empty one in the log.
    return text != nullptr ? text : "<null>";
}

// Gives an empty text for a null pointer or a cleared hdl, although the impl still holds the text
// in the second case.
std::string date_time_text_of(const CMPIDateTime* dt)
{
    if (dt == nullptr || dt->hdl == nullptr)
        return {};
    return impl_of<DateTimeImpl>(dt)->text;
}

PathView view_of(const PathData& data)
{
    return PathView{data.name_space, data.class_name, data.host_name,
                    std::vector<Property>(data.keys.begin(), data.keys.end())};
}

// The member of type Member that value points to. A caller may pass the
// address of a variable of the member's type alone, smaller than a
// CMPIValue and less aligned: only its bytes are read, never a CMPIValue.
template <class Member>
Member member_of(const CMPIValue* value)
{
    Member member;
    std::memcpy(&member, value, sizeof member);
    return member;
}

// Keeps a number and its decimal text from the one member that type names.
template <class Number>
void keep_number(Value& out, const CMPIValue* value, Number CMPIValue::*member)
{
    // The pointer to member picks both the source type and the destination field, so they cannot
    // disagree. Small integers are promoted before std::to_string, so a uint8 of 65 gives "65" and
    // not "A".
    out.raw.*member = member_of<Number>(value);
    out.text = std::to_string(out.raw.*member);
}

// Reads a value argument the CMPI way: value points to the member matching
// type, except for CMPI_chars where value is the char * itself. Only that
// member is read.
Value read_value(const CMPIValue* value, CMPIType type)
{
    Value out;
    out.type = type;
    out.state = CMPI_goodValue;
    // Tested before the scalar types because an array type is an element type with the CMPI_ARRAY
    // bit added, which matches none of the cases below.
    if ((type & CMPI_ARRAY) != 0) {
        // The elements as they are now: the caller may change the array later.
        out.raw.array = value != nullptr ? member_of<CMPIArray*>(value) : nullptr;
        if (out.raw.array == nullptr) {
            out.state = CMPI_nullValue;
            return out;
        }
        // Works even when the array's hdl has been cleared, since the elements are reached through
        // the impl.
        out.elements = impl_of<ArrayImpl>(out.raw.array)->elements;
        return out;
    }
    // Handled before the general null test and the switch, because here the argument is the text
    // itself and must not be read as a CMPIValue. Only text is filled in; raw.chars is set by
    // point_chars_at_own_text once the value is stored in a property.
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
        out.raw.string = member_of<CMPIString*>(value);
        // Three outcomes: a null pointer makes a null value, a string with a cleared hdl stays a
        // good value with empty text, and otherwise the characters are copied.
        if (out.raw.string == nullptr)
            out.state = CMPI_nullValue;
        else if (out.raw.string->hdl != nullptr)
            out.text = static_cast<const char*>(out.raw.string->hdl);
        break;
    case CMPI_dateTime:
        out.raw.dateTime = member_of<CMPIDateTime*>(value);
        out.text = date_time_text_of(out.raw.dateTime);
        break;
    case CMPI_boolean:
        out.raw.boolean = member_of<CMPIBoolean>(value);
        // Written as a word, not through keep_number, which would log 1 or 0. Any value other than
        // zero counts as true.
        out.text = out.raw.boolean != 0 ? "true" : "false";
        break;
    case CMPI_char16:
        keep_number(out, value, &CMPIValue::char16);
        break;
    case CMPI_uint8:
        keep_number(out, value, &CMPIValue::uint8);
        break;
    case CMPI_uint16:
        keep_number(out, value, &CMPIValue::uint16);
        break;
    case CMPI_uint32:
        keep_number(out, value, &CMPIValue::uint32);
        break;
    case CMPI_uint64:
        keep_number(out, value, &CMPIValue::uint64);
        break;
    case CMPI_sint8:
        keep_number(out, value, &CMPIValue::sint8);
        break;
    case CMPI_sint16:
        keep_number(out, value, &CMPIValue::sint16);
        break;
    case CMPI_sint32:
        keep_number(out, value, &CMPIValue::sint32);
        break;
    case CMPI_sint64:
        keep_number(out, value, &CMPIValue::sint64);
        break;
    case CMPI_real32:
        keep_number(out, value, &CMPIValue::real32);
        break;
    case CMPI_real64:
        keep_number(out, value, &CMPIValue::real64);
        break;
    case CMPI_ref:
        // The path as it is now, as an object manager copies a reference.
        out.raw.ref = member_of<CMPIObjectPath*>(value);
        // The shared snapshot keeps what the path held at this call, so later setters on the path
        // do not alter a value already logged or stored. Copies of the value share it.
        if (out.raw.ref == nullptr)
            out.state = CMPI_nullValue;
        else
            out.path = std::make_shared<const PathView>(view_of(impl_of<PathImpl>(out.raw.ref)->data));
        break;
    case CMPI_instance:
        // Only the pointer is kept, with no snapshot, so later changes to that instance show
        // through it.
        out.raw.inst = member_of<CMPIInstance*>(value);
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

// CMPI callers may pass a null status pointer when they do not want the status, so every store of
// a status through such a pointer goes through this test.
void set_status(CMPIStatus* rc, CMPIrc code)
{
    if (rc != nullptr)
        *rc = status_of(code);
}

// The answer of a lookup that finds nothing, and also the one given when the lookup is refused for
// a cleared hdl.
Value missing_value()
{
    Value missing;
    missing.type = CMPI_null;
    missing.state = CMPI_notFound;
    return missing;
}

// Hands out the raw union as it is: pointers in it still refer to what the broker holds, so the
// caller gets no copy of its own.
CMPIData data_of(const Value& v)
{
    return CMPIData{v.type, v.state, v.raw};
}

// Declared before their definitions to break a circle: Core's make functions need the addresses of
// these tables, while the functions that fill the tables need the complete Core.
extern CMPIBrokerEncFT enc_ft;
extern CMPIStringFT string_ft;
extern CMPIDateTimeFT date_time_ft;
extern CMPIObjectPathFT path_ft;
extern CMPIInstanceFT instance_ft;
extern CMPIResultFT result_ft;
extern CMPIArrayFT array_ft;

// The tables: only the slots named are filled, the rest stay NULL.
constinit CMPIBrokerFT broker_ft = [] {
    CMPIBrokerFT t{};
    t.brokerVersion = CMPICurrentVersion;
    t.brokerName = "cmpi_test_broker";
    return t;
}();
constinit CMPIContextFT context_ft = [] {
    CMPIContextFT t{};
    t.ftVersion = CMPICurrentVersion;
    return t;
}();

} // namespace

// The whole state of one broker, shared by its objects through their core pointers. Those pointers
// are raw, so no object may be used after its broker has ended.
struct Broker::Core {
    // One planned fault. The remaining count is the number of counted calls to the service until
    // it strikes, the striking call included.
    struct PendingFault {
        std::string service;
        std::size_t remaining;
        Fault fault;
    };

    // Set by the constructor and not changed afterwards, so recording() can read it without the
    // lock.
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
    // Each object has its own heap allocation, because providers hold pointers into the impl. The
    // vectors may move their unique_ptrs as they grow, but the impls stay where they are.
    std::vector<std::unique_ptr<StringImpl>> strings;
    std::vector<std::unique_ptr<DateTimeImpl>> date_times;
    std::vector<std::unique_ptr<PathImpl>> paths;
    std::vector<std::unique_ptr<InstanceImpl>> instances;
    std::vector<std::unique_ptr<ResultImpl>> results;
    std::vector<std::unique_ptr<ArrayImpl>> arrays;
    // No-op mode: the one object each factory hands out.
    CMPIObjectPath* no_op_path = nullptr;
    // Shared by all callers of the factory. The table functions that would change an object do
    // nothing in no-op mode, so one caller cannot alter what another sees through them.
    CMPIInstance* no_op_instance = nullptr;
    CMPIString* no_op_string = nullptr;
    CMPIDateTime* no_op_date_time = nullptr;

    explicit Core(Mode m) : mode(m)
    {
        // The broker and context have no shell; their hdl is the Core itself, which core_of casts
        // back.
        broker = CMPIBroker{this, &broker_ft, &enc_ft, nullptr, nullptr};
        context = CMPIContext{this, &context_ft};
        if (mode == Mode::no_op) {
            PathImpl* path = make_path("root/cimv2", "IPMI_LogRecord");
            no_op_path = &path->shell.cmpi;
            // Takes the path's data by copy, so the no-op path and the no-op instance share
            // nothing.
            no_op_instance = &make_instance(path->data)->shell.cmpi;
            no_op_string = &make_string("root/cimv2")->shell.cmpi;
            no_op_date_time = &make_date_time("19700101000000.000000+800")->shell.cmpi;
        }
    }

    bool recording() const { return mode == Mode::recording; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex); }

    // Appends one call and then tells the observer, which runs on the calling thread with the lock
    // held. The lock is taken again here although the frames already hold it, which the recursive
    // mutex allows.
    void log(const char* service, Texts texts, bool status_requested, Value value = {})
    {
        auto guard = lock();
        // Copied into owned strings, since the initializer list and the provider's texts need not
        // outlive the call.
        std::vector<std::string> words;
        for (const char* text : texts)
            words.push_back(text_or_null(text));
        calls.push_back(Call{service, std::move(words), std::move(value), status_requested});
        if (observer)
            observer(calls.back());
    }

    // Counts this call against the pending faults of the service and gives the first that reaches
    // zero, removing it. With remaining at 2, the first call lowers it to 1 and the second takes
    // the fault.
    std::optional<Fault> take_fault(std::string_view service)
    {
        auto guard = lock();
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->service != service)
                continue;
            if (--it->remaining == 0) {
                Fault f = it->fault;
                faults.erase(it);
                // Returning here leaves later entries uncounted for this call. If faults with 1
                // and then 2 are queued for one service, the first strikes on call 1; the other
                // drops to 1 on call 2 and strikes on call 3.
                return f;
            }
        }
        return std::nullopt;
    }

    // The three frames below are every service's preamble. In no-op mode a
    // service logs nothing and takes no fault. In recording mode it is
    // logged, and one called on an object whose hdl is NULL (the caller
    // should have checked) is refused with CMPI_RC_ERR_INVALID_HANDLE.

    // Services that make an object: the factories (called on the broker) and
    // the objects' clone and getters. In no-op mode: the no-op answer when
    // there is one, else what make() gives. A pending fault returns NULL,
    // clears the new object's hdl or only reports CMPI_RC_ERR_FAILED.
    template <class C, class On, class Make>
    C* maker(const char* service, Texts texts, CMPIStatus* rc, const On* on, C* no_op_answer, Make make)
    {
        // Decided before locking and logging, so the shared no-op answers cost no lock. Where
        // there is no such answer, make() still takes the lock to add its object to the lists.
        if (!recording()) {
            set_status(rc, CMPI_RC_OK);
            return no_op_answer != nullptr ? no_op_answer : make();
        }
        auto guard = lock();
        // Logged before the handle check and before the object is made, so refused and failed
        // calls appear in the log too. The observer therefore runs while the new object does not
        // exist yet.
        log(service, texts, rc != nullptr);
        if (on->hdl == nullptr) {
            set_status(rc, CMPI_RC_ERR_INVALID_HANDLE);
            return nullptr;
        }
        // Taken only after the handle check, so a refused call does not count towards a pending
        // fault.
        const std::optional<Fault> fault = take_fault(service);
        // Leaves before make(), so this fault adds no object to the broker's lists.
        if (fault == Fault::null_object) {
            set_status(rc, CMPI_RC_ERR_FAILED);
            return nullptr;
        }
        C* object = make();
        // make() returns null to refuse its arguments. A fault due on this call has already been
        // used up by then.
        if (object == nullptr) {
            set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER);
            return nullptr;
        }
        // Only the header is changed. The impl keeps its data and stays reachable, so the object's
        // own services can still log and refuse the calls that follow.
        if (fault == Fault::null_handle)
            object->hdl = nullptr;
        // For error_status the object is complete and returned, and only the status says failure.
        // With a null rc the caller cannot see this fault.
        set_status(rc, fault == Fault::error_status ? CMPI_RC_ERR_FAILED : CMPI_RC_OK);
        return object;
    }

    // Services that answer from what the broker holds: they answer in no-op
    // mode too. read(code, logged) gives the answer, may set code and, when
    // logged is not NULL, the value for the log. A pending fault reports
    // CMPI_RC_ERR_FAILED with the answer.
    template <class Answer, class On, class Read>
    Answer reader(const char* service, Texts texts, CMPIStatus* rc, const On* on, Answer refused, Read read)
    {
        // Collected in a local because rc may be null, while read and logged always need somewhere
        // to write.
        CMPIrc code = CMPI_RC_OK;
        const Answer answer = recording() ? logged(service, texts, rc != nullptr, on, code, refused, read)
                                          : read(code, static_cast<Value*>(nullptr));
        set_status(rc, code);
        return answer;
    }

    // Services that change an object or hand over to a result: in no-op mode
    // they do nothing. A pending fault reports CMPI_RC_ERR_FAILED after the
    // change is made.
    template <class On, class Write>
    CMPIStatus writer(const char* service, Texts texts, const On* on, Write write)
    {
        CMPIrc code = CMPI_RC_OK;
        // The constant 0 is a dummy answer: logged is built around an answer, while a writer has
        // only a status. The lambda passes that status out through code instead.
        if (recording())
            logged(service, texts, false, on, code, 0, [&](CMPIrc& written, Value* value) {
                written = write(value);
                return 0;
            });
        return status_of(code);
    }

    // The recording half of reader and writer: the call is logged after its
    // work, with the value the work gives.
    template <class Answer, class On, class Work>
    Answer logged(const char* service, Texts texts, bool status_requested, const On* on, CMPIrc& code, Answer refused,
                  Work work)
    {
        auto guard = lock();
        // The refused call is logged with an empty value, its work is not run, and no pending
        // fault is counted down.
        if (on->hdl == nullptr) {
            log(service, texts, status_requested);
            code = CMPI_RC_ERR_INVALID_HANDLE;
            return refused;
        }
        Value value;
        // Runs before the log entry is written because the value to be logged is what the work has
        // just read or found.
        const Answer answer = work(code, &value);
        log(service, texts, status_requested, std::move(value));
        // Every kind of fault has the same effect here, and it replaces whatever code the work had
        // set. The answer and the change made by the work remain.
        if (take_fault(service))
            code = CMPI_RC_ERR_FAILED;
        return answer;
    }

    // A null text gives an object whose hdl is null and whose stored text is empty.
    StringImpl* make_string(const char* text)
    {
        auto guard = lock();
        auto s = std::make_unique<StringImpl>(StringImpl{this, text != nullptr ? text : "", {}});
        // Filled in only after the impl is on the heap: text.data() taken earlier could point into
        // a temporary, because short texts are stored inside the string object.
        s->shell = StringShell{{text != nullptr ? s->text.data() : nullptr, &string_ft}, s.get()};
        strings.push_back(std::move(s));
        return strings.back().get();
    }

    ArrayImpl* make_array(CMPIType element_type, std::size_t size)
    {
        auto guard = lock();
        Value unset;
        unset.type = element_type;
        // All slots exist from the start and carry the element type, so setElementAt only needs a
        // bounds test.
        auto a = std::make_unique<ArrayImpl>(ArrayImpl{this, element_type, std::vector<Value>(size, unset), {}});
        a->shell = ArrayShell{{a.get(), &array_ft}, a.get()};
        arrays.push_back(std::move(a));
        return arrays.back().get();
    }

    DateTimeImpl* make_date_time(const char* text)
    {
        auto guard = lock();
        auto d = std::make_unique<DateTimeImpl>(DateTimeImpl{this, text, {}});
        // Unlike a string's hdl, this one carries no data; for the remaining object kinds it
        // serves as the sign that the handle is intact.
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
        // Builds the path with its names first and then copies the whole data, because the keys
        // need the pointer repair done in copy_path_data.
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
};

namespace {

// Needs the broker's hdl to be set, which holds because faults clear the hdl of newly made objects
// only.
Broker::Core& core_of(const CMPIBroker* mb)
{
    return *static_cast<Broker::Core*>(mb->hdl);
}

// Goes through the impl and not the hdl, so a call on an object with a cleared hdl still reaches
// its Core and can be logged and refused there.
template <class I, class C>
Broker::Core& core_of(const C* object)
{
    return *impl_of<I>(object)->core;
}

// getKey, getKeyAt, getProperty and getPropertyAt: the data of the key or
// property that find() gives; without one, CMPI_notFound and
// CMPI_RC_ERR_NO_SUCH_PROPERTY.
template <class On, class Find>
CMPIData lookup(Broker::Core& core, const char* service, Texts texts, CMPIStatus* rc, const On* on, Find find)
{
    return core.reader(service, texts, rc, on, data_of(missing_value()), [&](CMPIrc& code, Value* logged) {
        const Property* found = find();
        if (found == nullptr) {
            code = CMPI_RC_ERR_NO_SUCH_PROPERTY;
            // In no-op mode the reader passes null for logged, so it is tested here. The work of a
            // writer runs in recording mode alone and can write to it without a test.
            if (logged != nullptr)
                *logged = missing_value();
            return data_of(missing_value());
        }
        if (logged != nullptr)
            *logged = found->value;
        return data_of(found->value);
    });
}

template <class On>
CMPIData lookup_named(Broker::Core& core, const char* service, CMPIStatus* rc, const On* on, std::deque<Property>& list,
                      const char* name)
{
    // A null name is logged as "<null>" and answered as not found, without a search.
    return lookup(core, service, {name}, rc, on,
                  [&]() -> const Property* { return name != nullptr ? find_property(list, name) : nullptr; });
}

template <class On>
CMPIData lookup_at(Broker::Core& core, const char* service, CMPIStatus* rc, const On* on,
                   const std::deque<Property>& list, CMPICount index, CMPIString** name)
{
    return lookup(core, service, {}, rc, on, [&]() -> const Property* {
        // Valid indexes run from 0 to size - 1: with two entries, index 2 is not found and *name
        // is left as it was.
        if (index >= list.size())
            return nullptr;
        // Made directly by Core and not through newString, so the name string causes no log entry
        // and uses up no fault planned for newString.
        if (name != nullptr)
            *name = &core.make_string(list[index].name.c_str())->shell.cmpi;
        return &list[index];
    });
}

template <class On>
CMPICount count_of(Broker::Core& core, const char* service, CMPIStatus* rc, const On* on,
                   const std::deque<Property>& list)
{
    return core.reader(service, {}, rc, on, CMPICount{0},
                       [&](CMPIrc&, Value*) { return static_cast<CMPICount>(list.size()); });
}

// addKey and setProperty: the value read the CMPI way and stored under its
// name (found without regard to case); a good key value is marked as a key.
template <class On>
CMPIStatus store_value(Broker::Core& core, const char* service, const On* on, std::deque<Property>& list,
                       const char* name, const CMPIValue* value, CMPIType type, CMPIValueState good_state)
{
    return core.writer(service, {name}, on, [&](Value* logged) {
        Value v = read_value(value, type);
        // A null value keeps CMPI_nullValue even in addKey, so the key state marks only values
        // that were really given.
        if (v.state == CMPI_goodValue)
            v.state = good_state;
        *logged = v;
        // With a null name the value is logged but not stored, and the call still reports
        // CMPI_RC_OK.
        if (name != nullptr)
            store_property(list, name, std::move(v));
        return CMPI_RC_OK;
    });
}

// ---- broker factories ----------------------------------------------------

CMPIInstance* new_instance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    return core.maker("newInstance", {}, rc, mb, core.no_op_instance, [&]() -> CMPIInstance* {
        // The hdl is tested as well, because an earlier fault may have returned a path with a
        // cleared one. The null result makes maker report CMPI_RC_ERR_INVALID_PARAMETER.
        if (op == nullptr || op->hdl == nullptr)
            return nullptr;
        return &core.make_instance(impl_of<PathImpl>(op)->data)->shell.cmpi;
    });
}

CMPIObjectPath* new_object_path(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    // Null names are stored as empty texts, but the log shows them as "<null>".
    return core.maker("newObjectPath", {ns, cn}, rc, mb, core.no_op_path,
                      [&] { return &core.make_path(ns != nullptr ? ns : "", cn != nullptr ? cn : "")->shell.cmpi; });
}

CMPIString* new_string(const CMPIBroker* mb, const char* data, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    return core.maker("newString", {data}, rc, mb, core.no_op_string,
                      [&] { return &core.make_string(data)->shell.cmpi; });
}

CMPIDateTime* new_date_time_from_chars(const CMPIBroker* mb, const char* utc_time, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    return core.maker("newDateTimeFromChars", {utc_time}, rc, mb, core.no_op_date_time, [&]() -> CMPIDateTime* {
        // A CIM datetime text is 25 characters long.
        if (utc_time == nullptr || std::strlen(utc_time) != 25)
            return nullptr;
        return &core.make_date_time(utc_time)->shell.cmpi;
    });
}

CMPIArray* new_array(const CMPIBroker* mb, CMPICount max, CMPIType type, CMPIStatus* rc)
{
    Broker::Core& core = core_of(mb);
    // Has no shared no-op answer, so each call makes an array in both modes.
    return core.maker("newArray", {}, rc, mb, static_cast<CMPIArray*>(nullptr),
                      [&] { return &core.make_array(type, max)->shell.cmpi; });
}

constinit CMPIBrokerEncFT enc_ft = [] {
    CMPIBrokerEncFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.newInstance = new_instance;
    t.newObjectPath = new_object_path;
    t.newString = new_string;
    t.newArray = new_array;
    t.newDateTimeFromChars = new_date_time_from_chars;
    return t;
}();

// ---- what every object has -----------------------------------------------

template <class C, class I>
CMPIStatus release_object(C* object)
{
    // The broker keeps every object until it ends.
    return core_of<I>(object).writer("release", {}, object, [](Value*) { return CMPI_RC_OK; });
}

template <class C, class I, class Copy>
C* clone_object(const C* object, CMPIStatus* rc, Copy copy)
{
    I* impl = impl_of<I>(object);
    // Clones are made in no-op mode too and add to the broker's lists. Cloning an object with a
    // cleared hdl is refused before copy runs.
    return impl->core->maker("clone", {}, rc, object, static_cast<C*>(nullptr),
                             [&] { return &copy(impl)->shell.cmpi; });
}

// ---- strings and datetimes -------------------------------------------------

CMPIString* clone_string(const CMPIString* st, CMPIStatus* rc)
{
    return clone_object<CMPIString, StringImpl>(st, rc,
                                                [](StringImpl* s) { return s->core->make_string(s->text.c_str()); });
}

const char* get_char_ptr(const CMPIString* st, CMPIStatus* rc)
{
    // Gives the stored characters themselves, not a copy, so the pointer is good until the broker
    // ends.
    return core_of<StringImpl>(st).reader("getCharPtr", {}, rc, st, static_cast<const char*>(nullptr),
                                          [&](CMPIrc&, Value*) { return static_cast<const char*>(st->hdl); });
}

constinit CMPIStringFT string_ft = [] {
    CMPIStringFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.release = release_object<CMPIString, StringImpl>;
    t.clone = clone_string;
    t.getCharPtr = get_char_ptr;
    return t;
}();

CMPIDateTime* clone_date_time(const CMPIDateTime* dt, CMPIStatus* rc)
{
    return clone_object<CMPIDateTime, DateTimeImpl>(
        dt, rc, [](DateTimeImpl* d) { return d->core->make_date_time(d->text.c_str()); });
}

CMPIString* get_string_format(const CMPIDateTime* dt, CMPIStatus* rc)
{
    DateTimeImpl* d = impl_of<DateTimeImpl>(dt);
    return d->core->maker("getStringFormat", {}, rc, dt, static_cast<CMPIString*>(nullptr),
                          [&] { return &d->core->make_string(d->text.c_str())->shell.cmpi; });
}

CMPIBoolean is_interval(const CMPIDateTime* dt, CMPIStatus* rc)
{
    const std::string& text = impl_of<DateTimeImpl>(dt)->text;
    return core_of<DateTimeImpl>(dt).reader("isInterval", {}, rc, dt, CMPIBoolean{0}, [&](CMPIrc&, Value*) {
        // Counting from 0, the 14 digits, the point and 6 more digits fill places 0 to 20, so
        // place 21 holds the '+' or '-' of a timestamp or the ':' of an interval.
        return CMPIBoolean{text.size() == 25 && text[21] == ':'}; // intervals carry ":000" as offset
    });
}

constinit CMPIDateTimeFT date_time_ft = [] {
    CMPIDateTimeFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.release = release_object<CMPIDateTime, DateTimeImpl>;
    t.clone = clone_date_time;
    t.getStringFormat = get_string_format;
    t.isInterval = is_interval;
    return t;
}();

// ---- arrays ------------------------------------------------------------------

CMPIStatus set_element_at(CMPIArray* ar, CMPICount index, const CMPIValue* value, CMPIType type)
{
    ArrayImpl* a = impl_of<ArrayImpl>(ar);
    return a->core->writer("setElementAt", {}, ar, [&](Value* logged) {
        // The type must equal the one given to newArray exactly; nothing is converted. A refused
        // element is logged without its value and leaves the array unchanged.
        if (index >= a->elements.size() || type != a->element_type)
            return CMPI_RC_ERR_INVALID_PARAMETER;
        *logged = read_value(value, type);
        a->elements[index] = *logged;
        return CMPI_RC_OK;
    });
}

constinit CMPIArrayFT array_ft = [] {
    CMPIArrayFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.release = release_object<CMPIArray, ArrayImpl>;
    t.setElementAt = set_element_at;
    return t;
}();

// ---- object paths ----------------------------------------------------------

CMPIObjectPath* clone_path(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return clone_object<CMPIObjectPath, PathImpl>(op, rc, [](PathImpl* p) { return p->core->make_path(p->data); });
}

// The shared body of the three setters, with field choosing the text to replace. A null text
// empties the field.
CMPIStatus set_path_text(CMPIObjectPath* op, const char* text, std::string PathData::*field, const char* service)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return p->core->writer(service, {text}, op, [&](Value*) {
        p->data.*field = text != nullptr ? text : "";
        return CMPI_RC_OK;
    });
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

CMPIString* get_path_text(const CMPIObjectPath* op, CMPIStatus* rc, std::string PathData::*field, const char* service,
                          CMPIString* no_op_answer)
{
    PathImpl* p = impl_of<PathImpl>(op);
    // Each call in recording mode makes a new string, so one obtained earlier keeps the old text
    // after a setter has run.
    return p->core->maker(service, {}, rc, op, no_op_answer,
                          [&] { return &p->core->make_string((p->data.*field).c_str())->shell.cmpi; });
}

CMPIString* get_name_space(const CMPIObjectPath* op, CMPIStatus* rc)
{
    // The prepared string is used in no-op mode alone. As setNameSpace changes nothing in that
    // mode, the string cannot fall behind the path.
    return get_path_text(op, rc, &PathData::name_space, "getNameSpace", impl_of<PathImpl>(op)->name_space_string);
}

CMPIString* get_hostname(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return get_path_text(op, rc, &PathData::host_name, "getHostname", nullptr);
}

CMPIString* get_class_name(const CMPIObjectPath* op, CMPIStatus* rc)
{
    return get_path_text(op, rc, &PathData::class_name, "getClassName", nullptr);
}

CMPIStatus add_key(CMPIObjectPath* op, const char* name, const CMPIValue* value, const CMPIType type)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return store_value(*p->core, "addKey", op, p->data.keys, name, value, type, CMPI_keyValue);
}

CMPIData get_key(const CMPIObjectPath* op, const char* name, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return lookup_named(*p->core, "getKey", rc, op, p->data.keys, name);
}

CMPIData get_key_at(const CMPIObjectPath* op, CMPICount index, CMPIString** name, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return lookup_at(*p->core, "getKeyAt", rc, op, p->data.keys, index, name);
}

CMPICount get_key_count(const CMPIObjectPath* op, CMPIStatus* rc)
{
    PathImpl* p = impl_of<PathImpl>(op);
    return count_of(*p->core, "getKeyCount", rc, op, p->data.keys);
}

constinit CMPIObjectPathFT path_ft = [] {
    CMPIObjectPathFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.release = release_object<CMPIObjectPath, PathImpl>;
    t.clone = clone_path;
    t.setNameSpace = set_name_space;
    t.getNameSpace = get_name_space;
    t.setHostname = set_hostname;
    t.getHostname = get_hostname;
    t.setClassName = set_class_name;
    t.getClassName = get_class_name;
    t.addKey = add_key;
    t.getKey = get_key;
    t.getKeyAt = get_key_at;
    t.getKeyCount = get_key_count;
    return t;
}();

// ---- instances -------------------------------------------------------------

CMPIInstance* clone_instance(const CMPIInstance* inst, CMPIStatus* rc)
{
    return clone_object<CMPIInstance, InstanceImpl>(inst, rc, [](InstanceImpl* i) {
        InstanceImpl* copy = i->core->make_instance(i->path);
        // Done apart from make_instance, which copies the path only, and through copy_properties
        // so that chars values point at the clone's own text.
        copy_properties(copy->properties, i->properties);
        return copy;
    });
}

CMPIData get_property(const CMPIInstance* inst, const char* name, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return lookup_named(*i->core, "getProperty", rc, inst, i->properties, name);
}

CMPIData get_property_at(const CMPIInstance* inst, CMPICount index, CMPIString** name, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return lookup_at(*i->core, "getPropertyAt", rc, inst, i->properties, index, name);
}

CMPICount get_property_count(const CMPIInstance* inst, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return count_of(*i->core, "getPropertyCount", rc, inst, i->properties);
}

CMPIStatus set_property(const CMPIInstance* inst, const char* name, const CMPIValue* value, CMPIType type)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return store_value(*i->core, "setProperty", inst, i->properties, name, value, type, CMPI_goodValue);
}

CMPIObjectPath* get_object_path(const CMPIInstance* inst, CMPIStatus* rc)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    // The path is a fresh copy: setting keys on it does not touch the instance until it is given
    // back through setObjectPath.
    return i->core->maker("getObjectPath", {}, rc, inst, static_cast<CMPIObjectPath*>(nullptr),
                          [&] { return &i->core->make_path(i->path)->shell.cmpi; });
}

CMPIStatus set_object_path(CMPIInstance* inst, const CMPIObjectPath* op)
{
    InstanceImpl* i = impl_of<InstanceImpl>(inst);
    return i->core->writer("setObjectPath", {}, inst, [&](Value*) {
        if (op == nullptr || op->hdl == nullptr)
            return CMPI_RC_ERR_INVALID_PARAMETER;
        // Copied, so the instance does not follow later changes to op. Its properties are left
        // alone, even those that share a name with a key.
        copy_path_data(i->path, impl_of<PathImpl>(op)->data);
        return CMPI_RC_OK;
    });
}

constinit CMPIInstanceFT instance_ft = [] {
    CMPIInstanceFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.release = release_object<CMPIInstance, InstanceImpl>;
    t.clone = clone_instance;
    t.getProperty = get_property;
    t.getPropertyAt = get_property_at;
    t.getPropertyCount = get_property_count;
    t.setProperty = set_property;
    t.getObjectPath = get_object_path;
    t.setObjectPath = set_object_path;
    return t;
}();

// ---- results ---------------------------------------------------------------

// Counted in both modes, kept in recording mode.
template <class Object>
CMPIStatus hand_over(const char* service, const CMPIResult* rslt, const Object* object,
                     std::vector<const Object*> ResultImpl::*list)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    // Counted ahead of the writer, so no-op calls, refused calls and calls hit by a fault are
    // included.
    ++r->returned;
    return r->core->writer(service, {}, rslt, [&](Value*) {
        (r->*list).push_back(object);
        return CMPI_RC_OK;
    });
}

// Stores the pointer without testing or copying it. It stays usable because release frees nothing,
// and it shows any change the provider makes to the path afterwards.
CMPIStatus return_object_path(const CMPIResult* rslt, const CMPIObjectPath* ref)
{
    return hand_over("returnObjectPath", rslt, ref, &ResultImpl::paths);
}

CMPIStatus return_instance(const CMPIResult* rslt, const CMPIInstance* inst)
{
    return hand_over("returnInstance", rslt, inst, &ResultImpl::instances);
}

CMPIStatus return_data(const CMPIResult* rslt, const CMPIValue* value, const CMPIType type)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    ++r->returned;
    return r->core->writer("returnData", {}, rslt, [&](Value* logged) {
        *logged = read_value(value, type);
        r->data.push_back(*logged);
        return CMPI_RC_OK;
    });
}

CMPIStatus return_done(const CMPIResult* rslt)
{
    ResultImpl* r = impl_of<ResultImpl>(rslt);
    // Only counted: results handed over after this call are still accepted, and a second call
    // raises the count to 2.
    ++r->done;
    return r->core->writer("returnDone", {}, rslt, [](Value*) { return CMPI_RC_OK; });
}

constinit CMPIResultFT result_ft = [] {
    CMPIResultFT t{};
    t.ftVersion = CMPICurrentVersion;
    t.returnData = return_data;
    t.returnInstance = return_instance;
    t.returnObjectPath = return_object_path;
    t.returnDone = return_done;
    return t;
}();

} // namespace

// ---- the C++ side ----------------------------------------------------------

Broker::Broker(Mode mode) : core_(std::make_unique<Core>(mode)) {}
// Defaulted here, where Core is a complete type, as deleting it through a unique_ptr requires.
// Every object, string and result the broker gave out ends with it.
Broker::~Broker() = default;

const CMPIBroker* Broker::cmpi() const
{
    return &core_->broker;
}
const CMPIContext* Broker::context() const
{
    return &core_->context;
}

// Made by the test side, not by a provider, so it is neither logged nor open to faults. The
// pointer belongs to the broker.
const CMPIResult* Broker::new_result()
{
    auto r = std::make_unique<ResultImpl>(ResultImpl{core_.get(), {}, {}, {}, 0, 0, {}});
    r->shell = ResultShell{{r.get(), &result_ft}, r.get()};
    auto guard = core_->lock();
    core_->results.push_back(std::move(r));
    return &core_->results.back()->shell.cmpi;
}

CMPIObjectPath* Broker::new_path(std::string_view name_space, std::string_view class_name)
{
    PathImpl* p = core_->make_path(name_space, class_name);
    // Prepares getNameSpace's no-op answer once, so that repeated calls in that mode make no
    // further strings.
    p->name_space_string = &core_->make_string(p->data.name_space.c_str())->shell.cmpi;
    return &p->shell.cmpi;
}

// Fills in a key without passing through writer, so it works in no-op mode as well and leaves no
// log entry.
void Broker::add_key(CMPIObjectPath* path, std::string_view name, CMPIType type, CMPIValueState state, CMPIValue value)
{
    // read_value expects the char pointer itself for CMPI_chars, so it is taken out of the union
    // and passed in place of the union's address.
    Value v = type == CMPI_chars ? read_value(reinterpret_cast<const CMPIValue*>(value.chars), type)
                                 : read_value(&value, type);
    // The caller's state overrides the one read_value chose. It is set before storing because
    // point_chars_at_own_text leaves raw.chars alone for a null value.
    v.state = state;
    store_property(impl_of<PathImpl>(path)->data.keys, name, std::move(v));
}

CMPIString* Broker::new_string(const char* text)
{
    return &core_->make_string(text)->shell.cmpi;
}

CMPIObjectPath* Broker::new_path(std::string_view name_space, std::string_view class_name,
                                 std::initializer_list<std::pair<std::string_view, std::string_view>> string_keys)
{
    CMPIObjectPath* path = new_path(name_space, class_name);
    for (const auto& [name, text] : string_keys) {
        CMPIValue value{};
        // A string_view need not end in a zero byte, so a terminated temporary is made; new_string
        // copies it before it goes away.
        value.string = new_string(std::string(text).c_str());
        add_key(path, name, CMPI_string, CMPI_keyValue, value);
    }
    return path;
}

// Counting starts at 1, which means the next call to the service that is not refused for its
// handle. The service name must match the logged name exactly, including case.
void Broker::fail_call(std::string_view service, std::size_t nth, Fault fault)
{
    auto guard = core_->lock();
    core_->faults.push_back(Core::PendingFault{std::string(service), nth, fault});
}

// Gives the live log, not a copy: references to its entries end with the next recorded call or
// with clear_calls. calls_to returns entries that stay independent of both.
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

// Empties the log alone. Pending faults keep their remaining counts, and the objects and results
// stay.
void Broker::clear_calls()
{
    auto guard = core_->lock();
    core_->calls.clear();
}

// Replaces the former observer; an empty function switches it off. The exchange is made without
// the lock, so it belongs before provider calls start.
void Broker::on_call(std::function<void(const Call&)> observer)
{
    core_->observer = std::move(observer);
}

// Reads through the impl, so a path whose hdl was cleared by a fault can still be examined.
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

// The list is a copy, but its pointers lead to the live objects in the order they were handed
// over.
std::vector<const CMPIObjectPath*> Broker::returned_paths(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->paths;
}

std::vector<const CMPIInstance*> Broker::returned_instances(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->instances;
}

std::vector<Value> Broker::returned_data(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->data;
}

// Covers paths, instances and data together. In no-op mode this is the way to learn how much was
// returned, since the lists stay empty.
std::size_t Broker::returned_count(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->returned;
}

std::size_t Broker::done_count(const CMPIResult* result) const
{
    return impl_of<ResultImpl>(result)->done;
}

} // namespace cmpi_test
