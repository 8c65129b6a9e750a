// An in-process CMPI broker for tests, benchmarks and the host demo.
//
// cmpi_test::Broker plays the object manager's side of CMPI: its cmpi()
// handle carries an encapsulated-data table (eft) whose factories make real
// objects (strings, datetimes holding their text, object paths with
// namespace, class and keys, instances with properties) and results that
// keep what a provider hands them.
//
// Recording mode (the default):
//   * every service call is appended to calls(): service name (the table
//     slot's name, e.g. "newObjectPath", "addKey", "returnDone"), its text
//     arguments in order, the value it carried or answered (addKey and
//     setProperty: the value with its CMPI type; getKey and the other
//     lookups: the data handed back) and whether a status pointer was
//     passed; on_call() sees each call as it happens;
//   * key and property names match without regard to case, as real object
//     managers do; a key added again replaces the earlier value;
//   * fail_call(service, n, fault) makes the n-th call of that service from
//     then on fail once: services returning an object return NULL
//     (Fault::null_object) or an object whose hdl is NULL
//     (Fault::null_handle; for a string that is NULL character data); with
//     Fault::error_status the call does its work and reports
//     CMPI_RC_ERR_FAILED, and services that return a status or data treat
//     every fault that way;
//   * a call on an object with a NULL hdl is recorded and answered with
//     CMPI_RC_ERR_INVALID_HANDLE;
//   * newDateTimeFromChars, like a real broker, refuses anything but a
//     25-character text (NULL, CMPI_RC_ERR_INVALID_PARAMETER);
//   * a lookup of a missing key or property gives type CMPI_null, state
//     CMPI_notFound and status CMPI_RC_ERR_NO_SUCH_PROPERTY;
//   * a reference or array value is stored as a copy of what it held then
//     (Value::path, Value::elements), as object managers copy it; the
//     pointer in Value::raw stays the caller's.
//
// No-op mode (benchmarks): the factories return ready objects with non-null
// handles, the services that change objects do nothing, results only count,
// nothing is recorded and no call the provider makes allocates. Paths made
// with new_path() still answer getNameSpace and getKey.
//
// Slots left NULL (a provider calling one is at fault): every CMPIBrokerFT
// function, the context's functions, Result release/clone/returnError,
// DateTime getBinaryFormat, the path qualifier getters and toString,
// Instance setPropertyFilter/setPropertyWithOrigin, Array clone and its
// readers (Value::elements shows what a provider stored), and eft slots
// other than newInstance, newObjectPath, newString, newArray,
// newDateTimeFromChars.
//
// Threads: as with an object manager, a provider may call the services from
// several threads at once, each thread on its own results and objects (the
// call log and the object lists are guarded). Read calls() and the returned
// objects once those threads are done.
//
// Every object belongs to the Broker and lives until it is destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/cmpi/cmpift.h"

namespace cmpi_test {

enum class Mode { recording, no_op };
enum class Fault { null_object, null_handle, error_status };

struct PathView;

// A value as the broker received or stores it.
struct Value {
    CMPIType type = CMPI_null;
    CMPIValueState state = CMPI_nullValue;
    // chars/string text, datetime text, decimal integers, "true"/"false".
    std::string text;
    // The member matching type (pointers are the caller's or the broker's).
    CMPIValue raw{};
    // A reference: the path as it was when the value was stored.
    std::shared_ptr<const PathView> path;
    // An array: its elements as they were when the value was stored.
    std::vector<Value> elements;
};

struct Property {
    std::string name;
    Value value;
};

struct PathView {
    std::string name_space;
    std::string class_name;
    std::string host_name;
    std::vector<Property> keys; // in the order added
};

struct InstanceView {
    PathView path;
    std::vector<Property> properties; // in the order first set
};

struct Call {
    std::string service;
    std::vector<std::string> texts; // text arguments in order; "<null>" for NULL
    Value value;
    bool status_requested = false;
};

class Broker {
public:
    explicit Broker(Mode mode = Mode::recording);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    const CMPIBroker* cmpi() const;
    const CMPIContext* context() const;

    // Setup for tests; none of these is recorded or fault-injected.
    const CMPIResult* new_result();
    CMPIObjectPath* new_path(std::string_view name_space, std::string_view class_name);
    // Adds a key of any type and state; value holds the member for type (for
    // CMPI_chars, value.chars is copied).
    void add_key(CMPIObjectPath* path, std::string_view name, CMPIType type, CMPIValueState state, CMPIValue value);
    CMPIString* new_string(const char* text);
    // A path of name_space and class_name with a string key for each pair.
    CMPIObjectPath* new_path(std::string_view name_space, std::string_view class_name,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> string_keys);

    // Fault injection and the call log (recording mode).
    void fail_call(std::string_view service, std::size_t nth, Fault fault);
    const std::vector<Call>& calls() const;
    std::vector<Call> calls_to(std::string_view service) const;
    std::size_t count(std::string_view service) const;
    void clear_calls();
    // Called with each call as it is recorded (e.g. to see another stand-in's
    // state at that moment).
    void on_call(std::function<void(const Call&)> observer);

    // Readers for objects this broker made.
    PathView path(const CMPIObjectPath* path) const;
    InstanceView instance(const CMPIInstance* instance) const;
    std::string date_time_text(const CMPIDateTime* date_time) const;
    std::vector<const CMPIObjectPath*> returned_paths(const CMPIResult* result) const;
    std::vector<const CMPIInstance*> returned_instances(const CMPIResult* result) const;
    std::vector<Value> returned_data(const CMPIResult* result) const; // returnData's values
    std::size_t returned_count(const CMPIResult* result) const;       // paths + instances + data
    std::size_t done_count(const CMPIResult* result) const;

    struct Core;

private:
    std::unique_ptr<Core> core_;
};

} // namespace cmpi_test
