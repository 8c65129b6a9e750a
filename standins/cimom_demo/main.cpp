// cimom-demo: a host stand-in for a CIM object manager. It loads the
// IPMI_LogRecord provider library as an object manager does, runs one
// instance operation through the provider's instance-MI table with the
// project's in-process broker, and prints what the provider returned.

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "standins/cimom_demo/mof_output.h"
#include "standins/cimom_demo/provider_library.h"
#include "standins/cmpi_broker/test_broker.h"

namespace {

constexpr const char* program = "cimom-demo";
// create_instance_mi appends "_Create_InstanceMI" to this to get the factory's symbol, so it must
// match the name the library exports.
constexpr const char* provider_name = "IPMI_LogRecordProvider";
constexpr const char* class_name = "IPMI_LogRecord";

// The directory this program was started from, "." when it cannot be told.
std::filesystem::path program_directory()
{
    std::error_code error;
    // The overload with an error_code does not throw, so a host without a readable /proc ends up
    // with "." instead of an exception.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

// The provider library beside this program: where it is installed, else
// where it was built, both found relative to this program so that an
// installed (or moved) tree never reaches into the build tree. With
// neither there, the installed path, which an error then names.
std::string default_provider()
{
    const std::filesystem::path directory = program_directory();
    // Normalising works on the text alone: ".." parts are folded without asking the file system,
    // so it gives a readable path even where no file exists.
    const std::string installed = (directory / CIMOM_DEMO_INSTALLED_PROVIDER).lexically_normal();
    const std::string built = (directory / CIMOM_DEMO_BUILT_PROVIDER).lexically_normal();
    struct stat info {};
    // The built library is chosen only when the installed one is absent, so an installed copy wins
    // when both are there.
    if (stat(installed.c_str(), &info) != 0 && stat(built.c_str(), &info) == 0)
        return built;
    return installed;
}

// Asks default_provider for the path it prints, so the help shows the library this very program
// would load on this host.
void print_help()
{
    std::printf(R"(Usage: %s [OPTION]... names|instances|get RECORDID
Load the %s provider library as a CIM object manager does and run one
instance operation on it, printing what it returns.

Commands:
  names           enumerate instance names: object paths, one per line
  instances       enumerate instances: MOF instance blocks
  get RECORDID    get the instance whose RecordId key is RECORDID, handed to
                  the provider as a string key as for a quoted client value;
                  prints nothing when no record has that ID

Options:
  -p, --provider LIB   provider library to load
                       (default: %s)
  -n, --namespace NS   namespace of the request (default: root/cimv2)
  -s, --sel FILE       SEL file (raw 16-byte records) for the IPMI stand-in
                       library: sets IPMI_STANDIN_SEL before loading
  -h, --help           print this help and exit
  -V, --version        print the version and exit

Exit status: 0 on success, 1 on bad usage, a load failure or a failed
operation (printed as its CMPI status code and message).
)",
                program, class_name, default_provider().c_str());
}

// Returns the exit status as well as printing, so a caller can report and leave in one return
// statement. It differs from failure by the hint at --help, which suits wrong arguments only.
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

// The parsed command line. An empty provider means that none was given, and demo then fills in the
// default; record_id is set for "get" alone.
struct Request {
    std::string provider;
    std::string name_space = "root/cimv2";
    std::string command;
    std::string record_id;
};

// Runs the request's operation and prints its results; the exit status.
int run(const Request& request, CMPIInstanceMI* mi, cmpi_test::Broker& broker)
{
    // The broker owns the result, the path and the key string made here and frees them when it
    // ends, so nothing is released in this function.
    const CMPIContext* context = broker.context();
    const CMPIResult* result = broker.new_result();
    CMPIObjectPath* reference = broker.new_path(request.name_space, class_name);

    CMPIStatus status{};
    if (request.command == "names") {
        status = mi->ft->enumerateInstanceNames(mi, context, result, reference);
    } else if (request.command == "instances") {
        status = mi->ft->enumerateInstances(mi, context, result, reference, nullptr);
    } else {
        // The last branch serves "get": demo has already refused other words. The ID goes in as a
        // string key exactly as typed, so judging a text such as "0x100" is left to the provider.
        CMPIValue key{};
        key.string = broker.new_string(request.record_id.c_str());
        broker.add_key(reference, "RecordId", CMPI_string, CMPI_keyValue, key);
        status = mi->ft->getInstance(mi, context, result, reference, nullptr);
    }

    // Both checks come before the first printf, so a failed operation leaves standard output empty
    // instead of showing part of a list.
    if (status.rc != CMPI_RC_OK)
        return failure(request.command + ": " + cimom_demo::status_text(status));
    if (broker.done_count(result) == 0)
        return failure(request.command + ": the provider ended without signalling the end of its "
                                         "results");

    if (request.command == "names") {
        for (const CMPIObjectPath* path : broker.returned_paths(result))
            std::printf("%s\n", cimom_demo::object_path_text(broker.path(path)).c_str());
    } else {
        // Each instance text ends with its own newline, so a newline before every instance but the
        // first puts one blank line between blocks and none at either end.
        const char* separator = "";
        for (const CMPIInstance* instance : broker.returned_instances(result)) {
            std::printf("%s%s", separator, cimom_demo::instance_text(broker.instance(instance)).c_str());
            separator = "\n";
        }
    }
    // The output is buffered, so a write error such as a full disk may show only at the flush;
    // without this test the program could exit 0 with its results lost.
    return std::fflush(stdout) == 0 ? 0 : failure("cannot write the results");
}

// Parses the arguments, loads the provider, runs one operation and cleans up, giving the exit
// status. Bad usage returns before the library or the broker exists.
int demo(int argc, char** argv)
{
    static const option options[] = {
        {"provider", required_argument, nullptr, 'p'}, {"namespace", required_argument, nullptr, 'n'},
        {"sel", required_argument, nullptr, 's'},      {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
    };
    Request request;
    std::string sel;
    // Silences getopt's own messages; the ':' and default cases word them instead.
    opterr = 0;
    int option;
    // '+': stop at the command, so a RECORDID such as -1 reaches the provider.
    while ((option = getopt_long(argc, argv, "+:p:n:s:hV", options, nullptr)) != -1) {
        switch (option) {
        case 'p':
            request.provider = optarg;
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
            // An argument can be missing only at the end of the line, and getopt has moved past
            // that word by then, so optind - 1 is the option as typed.
            return usage_error(std::string("option '") + argv[optind - 1] + "' needs an argument");
        default:
            return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    const std::vector<std::string> words(argv + optind, argv + argc);
    if (words.empty())
        return usage_error("no command given");
    request.command = words[0];
    const std::size_t expected = request.command == "get" ? 2 : 1;
    // The command is checked before the number of words, so "list extra" is reported as an unknown
    // command and not as an extra argument.
    if (request.command != "names" && request.command != "instances" && request.command != "get")
        return usage_error("unknown command '" + request.command + "'");
    // Only "get" can fall short here, because words is not empty and the other commands expect
    // just one word.
    if (words.size() < expected)
        return usage_error("get needs a RECORDID");
    if (words.size() > expected)
        return usage_error("unexpected argument '" + words[expected] + "'");
    if (expected == 2)
        request.record_id = words[1];
    if (request.provider.empty())
        request.provider = default_provider();

    // The stand-in reads its SEL path when the provider opens its context.
    if (!sel.empty() && setenv("IPMI_STANDIN_SEL", sel.c_str(), 1) != 0)
        return failure("cannot set IPMI_STANDIN_SEL");

    // library is declared before broker and so is destroyed after it: the provider's code stays
    // loaded while the broker and its objects go away.
    auto library = cimom_demo::ProviderLibrary::open(request.provider);
    if (auto* error = std::get_if<std::string>(&library))
        return failure("cannot load the provider: " + *error);
    cmpi_test::Broker broker;
    auto mi = std::get<cimom_demo::ProviderLibrary>(library).create_instance_mi(provider_name, broker.cmpi(),
                                                                                broker.context());
    if (auto* error = std::get_if<std::string>(&mi))
        return failure(*error);

    // The status is kept rather than returned at once, so that cleanup runs after a failed
    // operation too.
    const int exit_status = run(request, std::get<CMPIInstanceMI*>(mi), broker);
    // An object manager tells the provider before it unloads it.
    CMPIInstanceMI* instance_mi = std::get<CMPIInstanceMI*>(mi);
    instance_mi->ft->cleanup(instance_mi, broker.context(), true);
    return exit_status;
}

} // namespace

// Turns an escaping exception, such as one for lack of memory, into the same one-line message and
// exit status 1 as other failures.
int main(int argc, char** argv)
{
    try {
        return demo(argc, argv);
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}
