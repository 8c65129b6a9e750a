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
  I *impl;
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
              std::is_standard_layout_v<InstanceShell> &&
              std::is_standard_layout_v<DateTimeShell> && std::is_standard_layout_v<ResultShell>);

template <class I, class C>
I *implOf(const C *object)
{
  return reinterpret_cast<const Shell<C, I> *>(object)->impl;
}

struct PathData {
  std::string nameSpace;
  std::string className;
  std::string hostName;
  std::deque<Property> keys;  // deque: a chars value points into its element
};

struct StringImpl {
  Broker::Core *core;
  std::string text;
  StringShell shell;
};

struct DateTimeImpl {
  Broker::Core *core;
  std::string text;
  DateTimeShell shell;
};

struct PathImpl {
  Broker::Core *core;
  PathData data;
  CMPIString *cachedNameSpace;  // no-op mode answers getNameSpace with it
  PathShell shell;
};

struct InstanceImpl {
  Broker::Core *core;
  PathData path;
  std::deque<Property> properties;
  InstanceShell shell;
};

struct ResultImpl {
  Broker::Core *core;
  std::vector<const CMPIObjectPath *> paths;
  std::vector<const CMPIInstance *> instances;
  std::size_t returned;
  std::size_t done;
  ResultShell shell;
};

bool sameName(std::string_view a, std::string_view b)
{
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

Property *findProperty(std::deque<Property> &list, std::string_view name)
{
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Property &p) { return sameName(p.name, name); });
  return it == list.end() ? nullptr : &*it;
}

// A stored chars value points at the broker's own copy of the text.
void pointCharsAtOwnText(Property &p)
{
  if (p.value.type == CMPI_chars && (p.value.state & CMPI_nullValue) == 0)
    p.value.raw.chars = p.value.text.data();
}

void storeProperty(std::deque<Property> &list, std::string_view name, Value value)
{
  Property *p = findProperty(list, name);
  if (p == nullptr) {
    list.push_back(Property{std::string(name), {}});
    p = &list.back();
  }
  p->value = std::move(value);
  pointCharsAtOwnText(*p);
}

void copyProperties(std::deque<Property> &to, const std::deque<Property> &from)
{
  to = from;
  for (Property &p : to)
    pointCharsAtOwnText(p);
}

void copyPathData(PathData &to, const PathData &from)
{
  to.nameSpace = from.nameSpace;
  to.className = from.className;
  to.hostName = from.hostName;
  copyProperties(to.keys, from.keys);
}

std::string textOrNull(const char *text) { return text != nullptr ? text : "<null>"; }

std::string dateTimeTextOf(const CMPIDateTime *dt)
{
  if (dt == nullptr || dt->hdl == nullptr)
    return {};
  return implOf<DateTimeImpl>(dt)->text;
}

// Keeps a number and its decimal text from the one member that type names.
template <class Number>
void keepNumber(Value &out, const CMPIValue &value, Number CMPIValue::*member)
{
  out.raw.*member = value.*member;
  out.text = std::to_string(value.*member);
}

// Reads a value argument the CMPI way: value points to the member matching
// type, except for CMPI_chars where value is the char * itself. Only that
// member is read: the caller's variable may be smaller than a CMPIValue.
Value readValue(const CMPIValue *value, CMPIType type)
{
  Value out;
  out.type = type;
  out.state = CMPI_goodValue;
  if (type == CMPI_chars) {
    const char *chars = reinterpret_cast<const char *>(value);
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
      out.text = static_cast<const char *>(value->string->hdl);
    break;
  case CMPI_dateTime:
    out.raw.dateTime = value->dateTime;
    out.text = dateTimeTextOf(value->dateTime);
    break;
  case CMPI_boolean:
    out.raw.boolean = value->boolean;
    out.text = value->boolean != 0 ? "true" : "false";
    break;
  case CMPI_char16:
    keepNumber(out, *value, &CMPIValue::char16);
    break;
  case CMPI_uint8:
    keepNumber(out, *value, &CMPIValue::uint8);
    break;
  case CMPI_uint16:
    keepNumber(out, *value, &CMPIValue::uint16);
    break;
  case CMPI_uint32:
    keepNumber(out, *value, &CMPIValue::uint32);
    break;
  case CMPI_uint64:
    keepNumber(out, *value, &CMPIValue::uint64);
    break;
  case CMPI_sint8:
    keepNumber(out, *value, &CMPIValue::sint8);
    break;
  case CMPI_sint16:
    keepNumber(out, *value, &CMPIValue::sint16);
    break;
  case CMPI_sint32:
    keepNumber(out, *value, &CMPIValue::sint32);
    break;
  case CMPI_sint64:
    keepNumber(out, *value, &CMPIValue::sint64);
    break;
  case CMPI_real32:
    keepNumber(out, *value, &CMPIValue::real32);
    break;
  case CMPI_real64:
    keepNumber(out, *value, &CMPIValue::real64);
    break;
  case CMPI_ref:
    out.raw.ref = value->ref;
    break;
  case CMPI_instance:
    out.raw.inst = value->inst;
    break;
  default:
    break;  // kept as type only
  }
  return out;
}

CMPIStatus statusOf(CMPIrc rc) { return CMPIStatus{rc, nullptr}; }

void setStatus(CMPIStatus *rc, CMPIrc code)
{
  if (rc != nullptr)
    *rc = statusOf(code);
}

CMPIData missingData() { return CMPIData{CMPI_null, CMPI_notFound, {}}; }

CMPIData dataOf(const Value &v) { return CMPIData{v.type, v.state, v.raw}; }

extern CMPIBrokerEncFT encFT;
extern CMPIStringFT stringFT;
extern CMPIDateTimeFT dateTimeFT;
extern CMPIObjectPathFT pathFT;
extern CMPIInstanceFT instanceFT;
extern CMPIResultFT resultFT;
extern CMPIObjectPathFT noopPathFT;
extern CMPIInstanceFT noopInstanceFT;

CMPIBrokerFT brokerFT = {0, CMPICurrentVersion, "cmpi_test_broker", nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr};
CMPIContextFT contextFT = {CMPICurrentVersion, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr};

}  // namespace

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
  std::function<void(const Call &)> observer;
  std::vector<PendingFault> faults;
  std::vector<std::unique_ptr<StringImpl>> strings;
  std::vector<std::unique_ptr<DateTimeImpl>> dateTimes;
  std::vector<std::unique_ptr<PathImpl>> paths;
  std::vector<std::unique_ptr<InstanceImpl>> instances;
  std::vector<std::unique_ptr<ResultImpl>> results;
  // No-op mode: the one object each factory hands out.
  PathImpl *noopPath = nullptr;
  InstanceImpl *noopInstance = nullptr;
  StringImpl *noopString = nullptr;
  DateTimeImpl *noopDateTime = nullptr;

  explicit Core(Mode m) : mode(m)
  {
    broker = CMPIBroker{this, &brokerFT, &encFT, nullptr, nullptr};
    context = CMPIContext{this, &contextFT};
    if (mode == Mode::NoOp) {
      noopPath = makePath("root/cimv2", "IPMI_LogRecord");
      noopPath->shell.cmpi.ft = &noopPathFT;
      noopInstance = makeInstance(noopPath->data);
      noopInstance->shell.cmpi.ft = &noopInstanceFT;
      noopString = makeString("root/cimv2");
      noopDateTime = makeDateTime("19700101000000.000000+800");
    }
  }

  bool recording() const { return mode == Mode::Recording; }

  std::unique_lock<std::recursive_mutex> lock() const
  {
    return std::unique_lock<std::recursive_mutex>(mutex);
  }

  Call &record(std::string service, std::vector<std::string> texts, const CMPIStatus *rc,
               const void *object)
  {
    auto guard = lock();
    calls.push_back(Call{std::move(service), std::move(texts), {}, rc != nullptr, object});
    if (observer)
      observer(calls.back());
    return calls.back();
  }

  std::optional<Fault> takeFault(std::string_view service)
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

  StringImpl *makeString(const char *text)
  {
    auto guard = lock();
    auto s = std::make_unique<StringImpl>(StringImpl{this, text != nullptr ? text : "", {}});
    s->shell = StringShell{{text != nullptr ? s->text.data() : nullptr, &stringFT}, s.get()};
    strings.push_back(std::move(s));
    return strings.back().get();
  }

  DateTimeImpl *makeDateTime(const char *text)
  {
    auto guard = lock();
    auto d = std::make_unique<DateTimeImpl>(DateTimeImpl{this, text, {}});
    d->shell = DateTimeShell{{d.get(), &dateTimeFT}, d.get()};
    dateTimes.push_back(std::move(d));
    return dateTimes.back().get();
  }

  PathImpl *makePath(std::string_view ns, std::string_view cn)
  {
    auto guard = lock();
    auto p = std::make_unique<PathImpl>(
        PathImpl{this, PathData{std::string(ns), std::string(cn), {}, {}}, nullptr, {}});
    p->shell = PathShell{{p.get(), &pathFT}, p.get()};
    paths.push_back(std::move(p));
    return paths.back().get();
  }

  PathImpl *makePath(const PathData &from)
  {
    PathImpl *p = makePath(from.nameSpace, from.className);
    copyPathData(p->data, from);
    return p;
  }

  InstanceImpl *makeInstance(const PathData &from)
  {
    auto guard = lock();
    auto i = std::make_unique<InstanceImpl>(InstanceImpl{this, {}, {}, {}});
    copyPathData(i->path, from);
    i->shell = InstanceShell{{i.get(), &instanceFT}, i.get()};
    instances.push_back(std::move(i));
    return instances.back().get();
  }

  // The common frame of a service that returns an object: recorded, and a
  // pending fault turns the result into NULL or an object without handle.
  template <class C, class Make>
  C *objectService(std::string service, std::vector<std::string> texts, CMPIStatus *rc,
                   Make make)
  {
    auto guard = lock();
    std::size_t index = calls.size();
    record(service, std::move(texts), rc, nullptr);
    std::optional<Fault> fault = takeFault(service);
    if (fault == Fault::NullObject) {
      setStatus(rc, CMPI_RC_ERR_FAILED);
      return nullptr;
    }
    C *object = make();
    if (object == nullptr) {
      setStatus(rc, CMPI_RC_ERR_INVALID_PARAMETER);
      return nullptr;
    }
    if (fault == Fault::NullHandle)
      object->hdl = nullptr;
    calls[index].object = object;
    setStatus(rc, fault == Fault::ErrorStatus ? CMPI_RC_ERR_FAILED : CMPI_RC_OK);
    return object;
  }

  // The common frame of a service that returns a status or data: recorded;
  // any pending fault makes it report CMPI_RC_ERR_FAILED.
  CMPIrc statusService(std::string service, std::vector<std::string> texts, const CMPIStatus *rc,
                       const void *object, Value value)
  {
    auto guard = lock();
    Call &call = record(service, std::move(texts), rc, object);
    call.value = std::move(value);
    return takeFault(service) ? CMPI_RC_ERR_FAILED : CMPI_RC_OK;
  }

  // A call on an object whose handle is NULL: the caller should have checked.
  CMPIrc misuse(std::string service, const void *object)
  {
    auto guard = lock();
    record(std::move(service), {}, nullptr, object);
    return CMPI_RC_ERR_INVALID_HANDLE;
  }
};

namespace {

Broker::Core &coreOf(const CMPIBroker *mb) { return *static_cast<Broker::Core *>(mb->hdl); }

// ---- broker factories ----------------------------------------------------

CMPIInstance *newInstance(const CMPIBroker *mb, const CMPIObjectPath *op, CMPIStatus *rc)
{
  Broker::Core &core = coreOf(mb);
  if (!core.recording()) {
    setStatus(rc, CMPI_RC_OK);
    return &core.noopInstance->shell.cmpi;
  }
  return core.objectService<CMPIInstance>("newInstance", {}, rc, [&]() -> CMPIInstance * {
    if (op == nullptr || op->hdl == nullptr)
      return nullptr;
    return &core.makeInstance(implOf<PathImpl>(op)->data)->shell.cmpi;
  });
}

CMPIObjectPath *newObjectPath(const CMPIBroker *mb, const char *ns, const char *cn,
                              CMPIStatus *rc)
{
  Broker::Core &core = coreOf(mb);
  if (!core.recording()) {
    setStatus(rc, CMPI_RC_OK);
    return &core.noopPath->shell.cmpi;
  }
  return core.objectService<CMPIObjectPath>(
      "newObjectPath", {textOrNull(ns), textOrNull(cn)}, rc, [&] {
        return &core.makePath(ns != nullptr ? ns : "", cn != nullptr ? cn : "")->shell.cmpi;
      });
}

CMPIString *newString(const CMPIBroker *mb, const char *data, CMPIStatus *rc)
{
  Broker::Core &core = coreOf(mb);
  if (!core.recording()) {
    setStatus(rc, CMPI_RC_OK);
    return &core.noopString->shell.cmpi;
  }
  return core.objectService<CMPIString>("newString", {textOrNull(data)}, rc,
                                        [&] { return &core.makeString(data)->shell.cmpi; });
}

CMPIDateTime *newDateTimeFromChars(const CMPIBroker *mb, const char *utcTime, CMPIStatus *rc)
{
  Broker::Core &core = coreOf(mb);
  if (!core.recording()) {
    setStatus(rc, CMPI_RC_OK);
    return &core.noopDateTime->shell.cmpi;
  }
  return core.objectService<CMPIDateTime>(
      "newDateTimeFromChars", {textOrNull(utcTime)}, rc, [&]() -> CMPIDateTime * {
        // A CIM datetime text is always 25 characters long.
        if (utcTime == nullptr || std::strlen(utcTime) != 25)
          return nullptr;
        return &core.makeDateTime(utcTime)->shell.cmpi;
      });
}

CMPIBrokerEncFT encFT = {
    CMPICurrentVersion, newInstance, newObjectPath, nullptr, newString, nullptr, nullptr, nullptr,
    newDateTimeFromChars, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr};

// ---- strings and datetimes -------------------------------------------------

template <class C, class I>
CMPIStatus releaseObject(C *object)
{
  Broker::Core &core = *implOf<I>(object)->core;
  if (core.recording())
    core.record("release", {}, nullptr, object);
  return statusOf(CMPI_RC_OK);  // the broker keeps every object until it ends
}

CMPIString *cloneString(const CMPIString *st, CMPIStatus *rc)
{
  StringImpl *s = implOf<StringImpl>(st);
  return s->core->objectService<CMPIString>("clone", {}, rc, [&] {
    return &s->core->makeString(st->hdl != nullptr ? s->text.c_str() : nullptr)->shell.cmpi;
  });
}

const char *getCharPtr(const CMPIString *st, CMPIStatus *rc)
{
  setStatus(rc, CMPI_RC_OK);
  return static_cast<const char *>(st->hdl);
}

CMPIStringFT stringFT = {CMPICurrentVersion, releaseObject<CMPIString, StringImpl>, cloneString,
                         getCharPtr};

CMPIDateTime *cloneDateTime(const CMPIDateTime *dt, CMPIStatus *rc)
{
  DateTimeImpl *d = implOf<DateTimeImpl>(dt);
  return d->core->objectService<CMPIDateTime>(
      "clone", {}, rc, [&] { return &d->core->makeDateTime(d->text.c_str())->shell.cmpi; });
}

CMPIString *getStringFormat(const CMPIDateTime *dt, CMPIStatus *rc)
{
  DateTimeImpl *d = implOf<DateTimeImpl>(dt);
  return d->core->objectService<CMPIString>(
      "getStringFormat", {}, rc, [&] { return &d->core->makeString(d->text.c_str())->shell.cmpi; });
}

CMPIBoolean isInterval(const CMPIDateTime *dt, CMPIStatus *rc)
{
  setStatus(rc, CMPI_RC_OK);
  const std::string &text = implOf<DateTimeImpl>(dt)->text;
  return text.size() == 25 && text[21] == ':';  // intervals carry ":000" as offset
}

CMPIDateTimeFT dateTimeFT = {CMPICurrentVersion, releaseObject<CMPIDateTime, DateTimeImpl>,
                             cloneDateTime,      nullptr,
                             getStringFormat,    isInterval};

// ---- object paths ----------------------------------------------------------

CMPIObjectPath *clonePath(const CMPIObjectPath *op, CMPIStatus *rc)
{
  PathImpl *p = implOf<PathImpl>(op);
  return p->core->objectService<CMPIObjectPath>(
      "clone", {}, rc, [&] { return &p->core->makePath(p->data)->shell.cmpi; });
}

CMPIStatus setPathText(CMPIObjectPath *op, const char *text, std::string PathData::*field,
                       const char *service)
{
  PathImpl *p = implOf<PathImpl>(op);
  Broker::Core &core = *p->core;
  if (op->hdl == nullptr)
    return statusOf(core.misuse(service, op));
  p->data.*field = text != nullptr ? text : "";
  if (!core.recording()) {
    if (field == &PathData::nameSpace)
      p->cachedNameSpace = &core.makeString(p->data.nameSpace.c_str())->shell.cmpi;
    return statusOf(CMPI_RC_OK);
  }
  return statusOf(core.statusService(service, {textOrNull(text)}, nullptr, op, {}));
}

CMPIStatus setNameSpace(CMPIObjectPath *op, const char *ns)
{
  return setPathText(op, ns, &PathData::nameSpace, "setNameSpace");
}

CMPIStatus setHostname(CMPIObjectPath *op, const char *hn)
{
  return setPathText(op, hn, &PathData::hostName, "setHostname");
}

CMPIStatus setClassName(CMPIObjectPath *op, const char *cn)
{
  return setPathText(op, cn, &PathData::className, "setClassName");
}

CMPIString *getPathText(const CMPIObjectPath *op, CMPIStatus *rc, std::string PathData::*field,
                        const char *service)
{
  PathImpl *p = implOf<PathImpl>(op);
  Broker::Core &core = *p->core;
  if (op->hdl == nullptr) {
    setStatus(rc, core.misuse(service, op));
    return nullptr;
  }
  if (!core.recording() && field == &PathData::nameSpace) {
    setStatus(rc, CMPI_RC_OK);
    return p->cachedNameSpace;
  }
  return core.objectService<CMPIString>(
      service, {}, rc, [&] { return &core.makeString((p->data.*field).c_str())->shell.cmpi; });
}

CMPIString *getNameSpace(const CMPIObjectPath *op, CMPIStatus *rc)
{
  return getPathText(op, rc, &PathData::nameSpace, "getNameSpace");
}

CMPIString *getHostname(const CMPIObjectPath *op, CMPIStatus *rc)
{
  return getPathText(op, rc, &PathData::hostName, "getHostname");
}

CMPIString *getClassName(const CMPIObjectPath *op, CMPIStatus *rc)
{
  return getPathText(op, rc, &PathData::className, "getClassName");
}

CMPIStatus addKey(CMPIObjectPath *op, const char *name, const CMPIValue *value,
                  const CMPIType type)
{
  PathImpl *p = implOf<PathImpl>(op);
  Broker::Core &core = *p->core;
  if (op->hdl == nullptr)
    return statusOf(core.misuse("addKey", op));
  Value v = readValue(value, type);
  if (v.state == CMPI_goodValue)
    v.state = CMPI_keyValue;
  CMPIrc rc = CMPI_RC_OK;
  if (core.recording())
    rc = core.statusService("addKey", {textOrNull(name)}, nullptr, op, v);
  if (name != nullptr)
    storeProperty(p->data.keys, name, std::move(v));
  return statusOf(rc);
}

CMPIData getKey(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
  PathImpl *p = implOf<PathImpl>(op);
  Broker::Core &core = *p->core;
  if (op->hdl == nullptr) {
    setStatus(rc, core.misuse("getKey", op));
    return missingData();
  }
  Property *key = name != nullptr ? findProperty(p->data.keys, name) : nullptr;
  CMPIData data = key != nullptr ? dataOf(key->value) : missingData();
  CMPIrc code = key != nullptr ? CMPI_RC_OK : CMPI_RC_ERR_NO_SUCH_PROPERTY;
  if (core.recording() &&
      core.statusService("getKey", {textOrNull(name)}, rc, op,
                         key != nullptr ? key->value : Value{CMPI_null, CMPI_notFound, {}, {}}) !=
          CMPI_RC_OK)
    code = CMPI_RC_ERR_FAILED;
  setStatus(rc, code);
  return data;
}

CMPIData getKeyAt(const CMPIObjectPath *op, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
  PathImpl *p = implOf<PathImpl>(op);
  if (op->hdl == nullptr || index >= p->data.keys.size()) {
    setStatus(rc, op->hdl == nullptr ? p->core->misuse("getKeyAt", op) : CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return missingData();
  }
  const Property &key = p->data.keys[index];
  if (name != nullptr)
    *name = &p->core->makeString(key.name.c_str())->shell.cmpi;
  setStatus(rc, CMPI_RC_OK);
  return dataOf(key.value);
}

CMPICount getKeyCount(const CMPIObjectPath *op, CMPIStatus *rc)
{
  setStatus(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(implOf<PathImpl>(op)->data.keys.size());
}

CMPIObjectPathFT pathFT = {
    CMPICurrentVersion, releaseObject<CMPIObjectPath, PathImpl>, clonePath, setNameSpace,
    getNameSpace, setHostname, getHostname, setClassName, getClassName, addKey, getKey, getKeyAt,
    getKeyCount, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- instances -------------------------------------------------------------

CMPIInstance *cloneInstance(const CMPIInstance *inst, CMPIStatus *rc)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  return i->core->objectService<CMPIInstance>("clone", {}, rc, [&] {
    InstanceImpl *copy = i->core->makeInstance(i->path);
    copyProperties(copy->properties, i->properties);
    return &copy->shell.cmpi;
  });
}

CMPIData getProperty(const CMPIInstance *inst, const char *name, CMPIStatus *rc)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  Property *p = name != nullptr && inst->hdl != nullptr ? findProperty(i->properties, name)
                                                        : nullptr;
  setStatus(rc, p != nullptr ? CMPI_RC_OK : CMPI_RC_ERR_NO_SUCH_PROPERTY);
  return p != nullptr ? dataOf(p->value) : missingData();
}

CMPIData getPropertyAt(const CMPIInstance *inst, CMPICount index, CMPIString **name,
                       CMPIStatus *rc)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  if (inst->hdl == nullptr || index >= i->properties.size()) {
    setStatus(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return missingData();
  }
  const Property &p = i->properties[index];
  if (name != nullptr)
    *name = &i->core->makeString(p.name.c_str())->shell.cmpi;
  setStatus(rc, CMPI_RC_OK);
  return dataOf(p.value);
}

CMPICount getPropertyCount(const CMPIInstance *inst, CMPIStatus *rc)
{
  setStatus(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(implOf<InstanceImpl>(inst)->properties.size());
}

CMPIStatus setProperty(const CMPIInstance *inst, const char *name, const CMPIValue *value,
                       CMPIType type)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  Broker::Core &core = *i->core;
  if (inst->hdl == nullptr)
    return statusOf(core.misuse("setProperty", inst));
  Value v = readValue(value, type);
  CMPIrc rc = CMPI_RC_OK;
  if (core.recording())
    rc = core.statusService("setProperty", {textOrNull(name)}, nullptr, inst, v);
  if (name != nullptr)
    storeProperty(i->properties, name, std::move(v));
  return statusOf(rc);
}

CMPIObjectPath *getObjectPath(const CMPIInstance *inst, CMPIStatus *rc)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  return i->core->objectService<CMPIObjectPath>(
      "getObjectPath", {}, rc, [&] { return &i->core->makePath(i->path)->shell.cmpi; });
}

CMPIStatus setObjectPath(CMPIInstance *inst, const CMPIObjectPath *op)
{
  InstanceImpl *i = implOf<InstanceImpl>(inst);
  if (inst->hdl == nullptr)
    return statusOf(i->core->misuse("setObjectPath", inst));
  if (op == nullptr || op->hdl == nullptr)
    return statusOf(CMPI_RC_ERR_INVALID_PARAMETER);
  copyPathData(i->path, implOf<PathImpl>(op)->data);
  return statusOf(CMPI_RC_OK);
}

CMPIInstanceFT instanceFT = {CMPICurrentVersion, releaseObject<CMPIInstance, InstanceImpl>,
                             cloneInstance,      getProperty,
                             getPropertyAt,      getPropertyCount,
                             setProperty,        getObjectPath,
                             nullptr,            setObjectPath,
                             nullptr};

// ---- results ---------------------------------------------------------------

CMPIStatus returnObjectPath(const CMPIResult *rslt, const CMPIObjectPath *ref)
{
  ResultImpl *r = implOf<ResultImpl>(rslt);
  ++r->returned;
  if (!r->core->recording())
    return statusOf(CMPI_RC_OK);
  r->paths.push_back(ref);
  return statusOf(r->core->statusService("returnObjectPath", {}, nullptr, ref, {}));
}

CMPIStatus returnInstance(const CMPIResult *rslt, const CMPIInstance *inst)
{
  ResultImpl *r = implOf<ResultImpl>(rslt);
  ++r->returned;
  if (!r->core->recording())
    return statusOf(CMPI_RC_OK);
  r->instances.push_back(inst);
  return statusOf(r->core->statusService("returnInstance", {}, nullptr, inst, {}));
}

CMPIStatus returnDone(const CMPIResult *rslt)
{
  ResultImpl *r = implOf<ResultImpl>(rslt);
  ++r->done;
  if (!r->core->recording())
    return statusOf(CMPI_RC_OK);
  return statusOf(r->core->statusService("returnDone", {}, nullptr, rslt, {}));
}

CMPIResultFT resultFT = {CMPICurrentVersion, nullptr,    nullptr, nullptr,
                         returnInstance,     returnObjectPath, returnDone, nullptr};

// ---- the no-op objects' tables ---------------------------------------------

CMPIStatus noopRelease(CMPIObjectPath *) { return statusOf(CMPI_RC_OK); }

CMPIStatus noopAddKey(CMPIObjectPath *, const char *, const CMPIValue *, const CMPIType)
{
  return statusOf(CMPI_RC_OK);
}

CMPIStatus noopSetProperty(const CMPIInstance *, const char *, const CMPIValue *, CMPIType)
{
  return statusOf(CMPI_RC_OK);
}

CMPIObjectPathFT noopPathFT = {CMPICurrentVersion, noopRelease, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, noopAddKey, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr};

CMPIInstanceFT noopInstanceFT = {CMPICurrentVersion, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 noopSetProperty, nullptr, nullptr, nullptr, nullptr};

PathView viewOf(const PathData &data)
{
  return PathView{data.nameSpace, data.className, data.hostName,
                  std::vector<Property>(data.keys.begin(), data.keys.end())};
}

}  // namespace

// ---- the C++ side ----------------------------------------------------------

Broker::Broker(Mode mode) : core_(std::make_unique<Core>(mode)) {}
Broker::~Broker() = default;

const CMPIBroker *Broker::cmpi() const { return &core_->broker; }
const CMPIContext *Broker::context() const { return &core_->context; }

const CMPIResult *Broker::newResult()
{
  auto r = std::make_unique<ResultImpl>(ResultImpl{core_.get(), {}, {}, 0, 0, {}});
  r->shell = ResultShell{{r.get(), &resultFT}, r.get()};
  auto guard = core_->lock();
  core_->results.push_back(std::move(r));
  return &core_->results.back()->shell.cmpi;
}

CMPIObjectPath *Broker::newPath(std::string_view nameSpace, std::string_view className)
{
  PathImpl *p = core_->makePath(nameSpace, className);
  p->cachedNameSpace = &core_->makeString(p->data.nameSpace.c_str())->shell.cmpi;
  return &p->shell.cmpi;
}

void Broker::addKey(CMPIObjectPath *path, std::string_view name, CMPIType type,
                    CMPIValueState state, CMPIValue value)
{
  Value v = type == CMPI_chars ? readValue(reinterpret_cast<const CMPIValue *>(value.chars), type)
                               : readValue(&value, type);
  v.state = state;
  storeProperty(implOf<PathImpl>(path)->data.keys, name, std::move(v));
}

CMPIString *Broker::newString(const char *text) { return &core_->makeString(text)->shell.cmpi; }

void Broker::failCall(std::string_view service, std::size_t nth, Fault fault)
{
  auto guard = core_->lock();
  core_->faults.push_back(Core::PendingFault{std::string(service), nth, fault});
}

const std::vector<Call> &Broker::calls() const { return core_->calls; }

std::vector<Call> Broker::callsTo(std::string_view service) const
{
  auto guard = core_->lock();
  std::vector<Call> out;
  std::copy_if(core_->calls.begin(), core_->calls.end(), std::back_inserter(out),
               [&](const Call &c) { return c.service == service; });
  return out;
}

std::size_t Broker::count(std::string_view service) const
{
  auto guard = core_->lock();
  return static_cast<std::size_t>(std::count_if(core_->calls.begin(), core_->calls.end(),
                                                [&](const Call &c) { return c.service == service; }));
}

void Broker::clearCalls()
{
  auto guard = core_->lock();
  core_->calls.clear();
}

void Broker::onCall(std::function<void(const Call &)> observer)
{
  core_->observer = std::move(observer);
}

PathView Broker::path(const CMPIObjectPath *path) const
{
  return viewOf(implOf<PathImpl>(path)->data);
}

InstanceView Broker::instance(const CMPIInstance *instance) const
{
  const InstanceImpl *i = implOf<InstanceImpl>(instance);
  return InstanceView{viewOf(i->path),
                      std::vector<Property>(i->properties.begin(), i->properties.end())};
}

std::string Broker::dateTimeText(const CMPIDateTime *dateTime) const
{
  return dateTimeTextOf(dateTime);
}

std::vector<const CMPIObjectPath *> Broker::returnedPaths(const CMPIResult *result) const
{
  return implOf<ResultImpl>(result)->paths;
}

std::vector<const CMPIInstance *> Broker::returnedInstances(const CMPIResult *result) const
{
  return implOf<ResultImpl>(result)->instances;
}

std::size_t Broker::returnedCount(const CMPIResult *result) const
{
  return implOf<ResultImpl>(result)->returned;
}

std::size_t Broker::doneCount(const CMPIResult *result) const
{
  return implOf<ResultImpl>(result)->done;
}

}  // namespace cmpi_test
