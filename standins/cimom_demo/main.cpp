// cimom-demo: a host stand-in for a CIM object manager. It loads a provider
// library as an object manager does (the records' for IPMI_LogRecord, the
// log's for IPMI_RecordLog and IPMI_LogManagesRecord), runs one operation
// through the provider's MI table with the project's in-process broker, and
// prints what the provider returned.

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "standins/cimom_demo/mof_output.h"
#include "standins/cimom_demo/provider_library.h"
#include "standins/cmpi_broker/test_broker.h"

namespace {

constexpr const char* program = "cimom-demo";
// The provider names are the stems of the factory symbols, for example
// IPMI_LogRecordProvider_Create_InstanceMI; the class names go into the object paths of the
// requests.
constexpr const char* record_provider = "IPMI_LogRecordProvider";
constexpr const char* record_class = "IPMI_LogRecord";
constexpr const char* log_provider = "IPMI_RecordLogProvider";
constexpr const char* log_class = "IPMI_RecordLog";
constexpr const char* association_provider = "IPMI_LogManagesRecordProvider";

// The directory this program was started from, "." when it cannot be told.
std::filesystem::path program_directory()
{
    std::error_code error;
    // The link names the running executable itself, so the result does not depend on the working
    // directory or on how the program was called.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

// A provider library beside this program: where it is installed, else
// where it was built, both found relative to this program so that an
// installed (or moved) tree never reaches into the build tree. With
// neither there, the installed path, which an error then names.
std::string default_library(const char* installed_from_here, const char* built_from_here)
{
    const std::filesystem::path directory = program_directory();
    const std::string installed = (directory / installed_from_here).lexically_normal();
    const std::string built = (directory / built_from_here).lexically_normal();
    struct stat info {};
    // The built library is chosen only when the installed one is missing and the built one exists.
    // With both present the installed one wins.
    if (stat(installed.c_str(), &info) != 0 && stat(built.c_str(), &info) == 0)
        return built;
    return installed;
}

std::string default_record_provider()
{
    return default_library(CIMOM_DEMO_INSTALLED_PROVIDER, CIMOM_DEMO_BUILT_PROVIDER);
}

std::string default_log_provider()
{
    return default_library(CIMOM_DEMO_INSTALLED_LOG_PROVIDER, CIMOM_DEMO_BUILT_LOG_PROVIDER);
}

void print_help()
{
    // The three %s take the program name and the two default libraries in that order. The defaults
    // are looked up at this moment, so the help shows the paths that a run without -p or -l would
    // open.
    std::printf(R"(Usage: %s [OPTION]... COMMAND
Load a provider library as a CIM object manager does and run one operation
on it, printing what it returns.

Commands on the records (IPMI_LogRecord, the records' library):
  names           enumerate instance names: object paths, one per line
  instances       enumerate instances: MOF instance blocks
  get RECORDID    get the instance whose RecordId key is RECORDID, handed to
                  the provider as a string key as for a quoted client value;
                  prints nothing when no record has that ID
Commands on the log (IPMI_RecordLog, IPMI_LogManagesRecord, the log's
library):
  log             enumerate the log's instances: its one MOF instance block
  associators [RECORDID]
                  the objects IPMI_LogManagesRecord associates: from the log,
                  every record; from the record with that RecordId, the log;
                  MOF instance blocks, nothing for a record the SEL lacks
  references [RECORDID]
                  the IPMI_LogManagesRecord instances that refer to the log,
                  or to the record with that RecordId: MOF instance blocks
  A record is named by the log's keys and RECORDID, strings as for quoted
  client values; the association looks it up by its RecordId.

Options:
  -p, --provider LIB   the records' provider library
                       (default: %s)
  -l, --log-provider LIB
                       the log's provider library
                       (default: %s)
  -n, --namespace NS   namespace of the request (default: root/cimv2)
  -s, --sel FILE       SEL file (raw 16-byte records) for the IPMI stand-in
                       library: sets IPMI_STANDIN_SEL before loading
  -h, --help           print this help and exit
  -V, --version        print the version and exit

Exit status: 0 on success, 1 on bad usage, a load failure or a failed
operation (printed as its CMPI status code and message).
)",
                program, default_record_provider().c_str(), default_log_provider().c_str());
}

int usage_error(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program, what.c_str(), program);
    return 1;
}

int failure(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    return 1;
}

// The commands: which library, and whether a RECORDID is required (get),
// allowed (associators, references) or not taken.
enum class Library { records, log };
enum class RecordIdArgument { none, optional, required };
struct Command {
    const char* name;
    Library library;
    RecordIdArgument record_id;
};
// This table drives the lookup, the argument check and the choice of library in demo(). A new
// entry also needs its own branch in run_on_records() or run_on_log(), because their last branch
// takes every name not tested before it.
constexpr Command commands[] = {
    {"names", Library::records, RecordIdArgument::none},       {"instances", Library::records, RecordIdArgument::none},
    {"get", Library::records, RecordIdArgument::required},     {"log", Library::log, RecordIdArgument::none},
    {"associators", Library::log, RecordIdArgument::optional}, {"references", Library::log, RecordIdArgument::optional},
};

// An empty library path means that the default is still to be filled in. command points into the
// constant table above and is set before the request is used. record_id stays unset when no
// RECORDID was given, which is different from an empty one.
struct Request {
    std::string record_provider;
    std::string log_provider;
    std::string name_space = "root/cimv2";
    const Command* command = nullptr;
    std::optional<std::string> record_id;
};

// The source object of an association request: the log, or a record named
// by the log's keys and its RecordId, strings as for quoted client values.
CMPIObjectPath* association_source(const Request& request, cmpi_test::Broker& broker)
{
    // Without a RECORDID the source is the log, named by its single key.
    if (!request.record_id)
        return broker.new_path(request.name_space, log_class, {{"InstanceID", "IPMI:SEL"}});
    // The record is looked up by RecordId, so the MessageTimeStamp key that enumerated paths carry
    // is not needed.
    return broker.new_path(request.name_space, record_class,
                           {{"LogCreationClassName", "CIM_RecordLog"},
                            {"LogName", "IPMI SEL"},
                            {"CreationClassName", "CIM_LogRecord"},
                            {"RecordId", *request.record_id}});
}

// Prints what the operation returned; the exit status.
int print_results(const std::string& command, const CMPIStatus& status, const CMPIResult* result,
                  const cmpi_test::Broker& broker)
{
    // The status is checked before anything is printed, so a failed operation leaves stdout empty
    // even if the provider had already returned some results.
    if (status.rc != CMPI_RC_OK)
        return failure(command + ": " + cimom_demo::status_text(status));
    // A provider has to signal the end of its results even when there are none, so an OK status
    // alone is not enough.
    if (broker.done_count(result) == 0)
        return failure(command + ": the provider ended without signalling the end of its results");

    for (const CMPIObjectPath* path : broker.returned_paths(result))
        std::printf("%s\n", cimom_demo::object_path_text(broker.path(path)).c_str());
    // instance_text() ends with a newline, so the newline put before every block but the first
    // leaves one blank line between blocks.
    const char* separator = "";
    for (const CMPIInstance* instance : broker.returned_instances(result)) {
        std::printf("%s%s", separator, cimom_demo::instance_text(broker.instance(instance)).c_str());
        separator = "\n";
    }
    // Output is buffered, so a write error such as a full disk may show only when the buffer is
    // flushed; the flush turns it into exit status 1.
    return std::fflush(stdout) == 0 ? 0 : failure("cannot write the results");
}

// Runs a command on the records' library.
int run_on_records(const Request& request, CMPIInstanceMI* mi, cmpi_test::Broker& broker)
{
    const CMPIContext* context = broker.context();
    const CMPIResult* result = broker.new_result();
    CMPIObjectPath* reference = broker.new_path(request.name_space, record_class);
    const std::string command = request.command->name;

    CMPIStatus status{};
    if (command == "names") {
        status = mi->ft->enumerateInstanceNames(mi, context, result, reference);
    } else if (command == "instances") {
        // A null property list asks for all properties.
        status = mi->ft->enumerateInstances(mi, context, result, reference, nullptr);
    } else {
        // Only get arrives here, and demo() has made sure that record_id is set. The text goes
        // over unconverted, so 0x100 or 70000 is the provider's to judge.
        CMPIValue key{};
        key.string = broker.new_string(request.record_id->c_str());
        broker.add_key(reference, "RecordId", CMPI_string, CMPI_keyValue, key);
        status = mi->ft->getInstance(mi, context, result, reference, nullptr);
    }
    return print_results(command, status, result, broker);
}

// Runs a command on the log's library.
int run_on_log(const Request& request, CMPIInstanceMI* log, CMPIAssociationMI* association, cmpi_test::Broker& broker)
{
    const CMPIContext* context = broker.context();
    const CMPIResult* result = broker.new_result();
    const std::string command = request.command->name;

    CMPIStatus status{};
    if (command == "log") {
        CMPIObjectPath* reference = broker.new_path(request.name_space, log_class);
        status = log->ft->enumerateInstances(log, context, result, reference, nullptr);
    } else if (command == "associators") {
        // The null arguments are the class, role and property filters of CMPI; null leaves the
        // result unrestricted.
        status = association->ft->associators(association, context, result, association_source(request, broker),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        status = association->ft->references(association, context, result, association_source(request, broker), nullptr,
                                             nullptr, nullptr);
    }
    return print_results(command, status, result, broker);
}

// Works in a fixed order: parse and check the command line, set the SEL path, open one library,
// create its MIs, run the command, clean up. Every usage error is reported before a library is
// loaded.
int demo(int argc, char** argv)
{
    static const option options[] = {
        {"provider", required_argument, nullptr, 'p'},
        {"log-provider", required_argument, nullptr, 'l'},
        {"namespace", required_argument, nullptr, 'n'},
        {"sel", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Request request;
    std::string sel;
    // With opterr at 0 getopt prints nothing itself, and the colon after '+' in its option string
    // makes it return ':' for a missing argument and '?' for an unknown option, so both get this
    // program's own wording.
    opterr = 0;
    int option;
    // '+': stop at the command, so a RECORDID such as -1 reaches the provider.
    while ((option = getopt_long(argc, argv, "+:p:l:n:s:hV", options, nullptr)) != -1) {
        switch (option) {
        case 'p':
            request.record_provider = optarg;
            break;
        case 'l':
            request.log_provider = optarg;
            break;
        case 'n':
            request.name_space = optarg;
            break;
        case 's':
            sel = optarg;
            break;
        case 'h':
            print_help();
            return 0;
        case 'V':
            std::printf("%s %s\n", program, CIMOM_DEMO_VERSION);
            return 0;
        case ':':
            // optind has already moved past the word just read: for a lone --sel it is 2, so
            // argv[1] is the option to name.
            return usage_error(std::string("option '") + argv[optind - 1] + "' needs an argument");
        default:
            return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    const std::vector<std::string> words(argv + optind, argv + argc);
    if (words.empty())
        return usage_error("no command given");
    for (const Command& command : commands)
        if (words[0] == command.name)
            request.command = &command;
    if (request.command == nullptr)
        return usage_error("unknown command '" + words[0] + "'");
    const RecordIdArgument takes = request.command->record_id;
    if (takes == RecordIdArgument::required && words.size() < 2)
        return usage_error(words[0] + " needs a RECORDID");
    // most counts the command word too, so words[most] is the first surplus word: for get 1 2 it
    // is 2 and names the word "2"; for log 1 it is 1 and names "1".
    const std::size_t most = takes == RecordIdArgument::none ? 1 : 2;
    if (words.size() > most)
        return usage_error("unexpected argument '" + words[most] + "'");
    if (words.size() == 2)
        request.record_id = words[1];
    // An option given as an empty string also falls back to the default.
    if (request.record_provider.empty())
        request.record_provider = default_record_provider();
    if (request.log_provider.empty())
        request.log_provider = default_log_provider();

    // The stand-in reads its SEL path when the provider opens its context.
    if (!sel.empty() && setenv("IPMI_STANDIN_SEL", sel.c_str(), 1) != 0)
        return failure("cannot set IPMI_STANDIN_SEL");

    const bool on_records = request.command->library == Library::records;
    auto library = cimom_demo::ProviderLibrary::open(on_records ? request.record_provider : request.log_provider);
    if (auto* error = std::get_if<std::string>(&library))
        return failure("cannot load the provider: " + *error);
    // A reference is enough, because library keeps the handle. It is declared before broker and so
    // is destroyed after it, which keeps the provider's code loaded until the broker is gone.
    const auto& loaded = std::get<cimom_demo::ProviderLibrary>(library);
    cmpi_test::Broker broker;
    auto instance_mi =
        loaded.create_instance_mi(on_records ? record_provider : log_provider, broker.cmpi(), broker.context());
    if (auto* error = std::get_if<std::string>(&instance_mi))
        return failure(*error);
    CMPIInstanceMI* mi = std::get<CMPIInstanceMI*>(instance_mi);
    int exit_status = 0;
    if (on_records) {
        exit_status = run_on_records(request, mi, broker);
    } else {
        // The log's library offers two MIs. Both are created for each of its commands, although
        // log uses only the instance MI.
        auto association_mi = loaded.create_association_mi(association_provider, broker.cmpi(), broker.context());
        if (auto* error = std::get_if<std::string>(&association_mi))
            return failure(*error);
        CMPIAssociationMI* association = std::get<CMPIAssociationMI*>(association_mi);
        exit_status = run_on_log(request, mi, association, broker);
        // cleanup runs through the MI's own table, so it has to come before the library is closed
        // at the end of this function. A failed command gets here too, since its exit status is
        // only kept for the return.
        association->ft->cleanup(association, broker.context(), true);
    }
    // An object manager tells the provider before it unloads it.
    mi->ft->cleanup(mi, broker.context(), true);
    return exit_status;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception such as std::bad_alloc becomes a message and exit status 1 instead of ending
    // the program through std::terminate.
    try {
        return demo(argc, argv);
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}
