// The registrations in mof/ name what the built libraries hold: each
// provider's library exports a factory for every kind of MI registered for
// it and for no other kind, each registered class is defined in mof/, and
// the .reg stanzas and the OpenPegasus registration MOF register the same
// providers, libraries and kinds for the same classes. The profile
// registration names a provider and conforming elements it serves.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/symbols/elf_symbols.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error; the tests notice it through
// the registrations or classes that are then absent.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name must be longer than the suffix, so a file called just ".reg" is skipped. The order is
// that of the directory iterator, which is unspecified; a MOF_DIR that cannot be opened throws.
std::vector<fs::path> files_ending(const std::string& suffix)
{
    std::vector<fs::path> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(MOF_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(entry.path());
    }
    return out;
}

// What one class is registered as: the provider, its library's base name
// and the kinds of MI ("instance", "association", "method").
struct Registration {
    std::string provider;
    std::string location;
    std::set<std::string> kinds;
    // Memberwise equality lets the OpenPegasus test compare whole maps of registrations at once.
    bool operator==(const Registration&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a Registration when a
// comparison fails, instead of its raw bytes.
void PrintTo(const Registration& r, std::ostream* out)
{
    *out << r.provider << " in " << r.location << ":";
    for (const std::string& kind : r.kinds)
        *out << " " << kind;
}

// The .reg stanzas of every file: class -> registration.
std::map<std::string, Registration> reg_stanzas(std::set<std::string>& namespaces)
{
    std::map<std::string, Registration> out;
    for (const fs::path& file : files_ending(".reg")) {
        std::istringstream lines(read_file(file));
        std::string line, class_name;
        // A stanza header starts in the first column, as in "[IPMI_RecordLog]"; an entry must be
        // indented, as in "  type: instance method", and its value loses surrounding blanks. Lines
        // matching neither are passed over.
        const std::regex stanza(R"(^\[(\w+)\]\s*$)"), entry(R"(^\s+(\w+):\s*(.*?)\s*$)");
        std::smatch match;
        while (std::getline(lines, line)) {
            if (std::regex_match(line, match, stanza)) {
                class_name = match[1];
                // A second stanza for a class is reported here, but its entries still go into the
                // same Registration: a repeated provider or location overwrites, and kinds
                // accumulate.
                EXPECT_EQ(out.count(class_name), 0u) << class_name << " registered twice";
            } else if (std::regex_match(line, match, entry) && !class_name.empty()) {
                const std::string key = match[1], value = match[2];
                // The registration comes into being with the first entry, so a header without
                // entries leaves nothing in the map. Entries ahead of the first header are ignored
                // by the condition above.
                Registration& r = out[class_name];
                if (key == "provider")
                    r.provider = value;
                else if (key == "location")
                    r.location = value;
                else if (key == "type") {
                    // The value is a blank-separated list: "instance method" becomes the set
                    // {instance, method}, in which order and repeats no longer matter.
                    std::istringstream words(value);
                    for (std::string word; words >> word;)
                        r.kinds.insert(word);
                } else if (key == "namespace")
                    namespaces.insert(value);
                else
                    ADD_FAILURE() << file << ": unknown key " << key;
            }
        }
    }
    return out;
}

// The MOF text without its // comments.
std::string without_comments(const std::string& text)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Quotes are tracked so that a // inside a string, as in "a//b", is kept. A quote after a
        // backslash does not open or close a string.
        if (text[i] == '"' && (i == 0 || text[i - 1] != '\\'))
            quoted = !quoted;
        if (!quoted && text.compare(i, 2, "//") == 0) {
            // Moves on to the newline, which is then appended below, so the text on either side of
            // a comment stays on separate lines. A comment that ends the text without a newline
            // ends the copy.
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
        }
        out += text[i];
    }
    return out;
}

// An "instance of" block: its class and its properties' value texts.
struct MofInstance {
    std::string class_name;
    std::map<std::string, std::string> properties;
};

// Finds each block's head by regular expression, then scans its properties by hand, because a
// value may contain semicolons and braces that do not end it. Values are stored as written, quotes
// and braces included; callers apply unquoted or elements.
std::vector<MofInstance> mof_instances(const std::string& text)
{
    std::vector<MofInstance> out;
    const std::regex head(R"(instance\s+of\s+(\w+)\s*\{)");
    const std::string body = without_comments(text);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), head); it != std::sregex_iterator(); ++it) {
        MofInstance instance{(*it)[1], {}};
        std::size_t at = static_cast<std::size_t>(it->position() + it->length());
        // name = value; ... up to the closing brace; values may hold braces
        // (arrays) and quoted text.
        const std::regex property(R"(^\s*(\w+)\s*=\s*)");
        // match_continuous ties the match to the current position, so the loop ends at the block's
        // closing brace instead of finding a property of a later block.
        while (true) {
            std::smatch match;
            const std::string rest = body.substr(at);
            if (!std::regex_search(rest, match, property, std::regex_constants::match_continuous))
                break;
            std::size_t end = at + static_cast<std::size_t>(match.length());
            int depth = 0;
            bool quoted = false;
            // Only a semicolon outside quotes and braces ends the value. For {"a;b", "c"}; the
            // scan passes the first semicolon, quoted and at depth 1, and stops at the last one,
            // where the depth is back to 0.
            for (; end < body.size() && (quoted || depth > 0 || body[end] != ';'); ++end) {
                if (body[end] == '"' && body[end - 1] != '\\')
                    quoted = !quoted;
                else if (!quoted && body[end] == '{')
                    ++depth;
                else if (!quoted && body[end] == '}')
                    --depth;
            }
            std::string value = body.substr(at + static_cast<std::size_t>(match.length()),
                                            end - at - static_cast<std::size_t>(match.length()));
            instance.properties[match[1]] = std::regex_replace(value, std::regex(R"(^\s+|\s+$)"), "");
            // Steps over the semicolon to where the next property or the closing brace is
            // expected.
            at = end + 1;
        }
        out.push_back(instance);
    }
    return out;
}

// Removes one pair of enclosing quotes; text without both, such as a bare number or a lone quote,
// comes back unchanged.
std::string unquoted(const std::string& value)
{
    return value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value;
}

// The elements of a MOF array value, each unquoted.
std::vector<std::string> elements(const std::string& value)
{
    std::vector<std::string> out;
    // An element is either a quoted string, which may hold commas and blanks, or a run free of
    // commas, braces and blanks. Both {"2", "5"} and {2, 5} therefore give 2 and 5, and a value
    // without braces gives a single element.
    const std::regex element(R"(\s*("[^"]*"|[^,{}\s]+)\s*)");
    for (auto it = std::sregex_iterator(value.begin(), value.end(), element); it != std::sregex_iterator(); ++it)
        out.push_back(unquoted((*it)[1]));
    return out;
}

std::set<std::string> classes_defined_in_mof()
{
    std::set<std::string> out;
    // Only a class declared with a superclass matches: "class A : B" adds A. One registered
    // without a superclass would count as undefined.
    const std::regex declaration(R"(class\s+(\w+)\s*:\s*(\w+))");
    for (const fs::path& file : files_ending(".mof")) {
        const std::string text = without_comments(read_file(file));
        for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
            out.insert((*it)[1]);
    }
    return out;
}

// The factories a provider's library exports, as kinds of MI.
std::set<std::string> exported_kinds(const std::string& location, const std::string& provider)
{
    const std::map<std::string, std::string> libraries = {
        {"cmpiIPMI_LogRecordProvider", RECORD_PROVIDER_LIBRARY},
        {"cmpiIPMI_RecordLogProvider", LOG_PROVIDER_LIBRARY},
    };
    const auto library = libraries.find(location);
    if (library == libraries.end()) {
        // The failure is recorded without stopping the test; the empty set lets the caller go on
        // to the next class.
        ADD_FAILURE() << "no library is built as " << location;
        return {};
    }
    // Each library read once.
    static std::map<std::string, elf_symbols::DynamicInfo> read;
    // The map is static, so it outlives the call and serves later classes and tests in the same
    // process.
    if (read.count(library->second) == 0)
        read.emplace(library->second, elf_symbols::read_dynamic_info(library->second));
    const elf_symbols::DynamicInfo& info = read.at(library->second);
    std::set<std::string> kinds;
    // A factory's name is the provider's name plus a suffix: IPMI_RecordLogProvider with
    // _Create_MethodMI stands for "method". Only defined symbols count, so merely importing such a
    // name adds no kind.
    for (const auto& [kind, suffix] :
         {std::pair{"instance", "_Create_InstanceMI"}, std::pair{"association", "_Create_AssociationMI"},
          std::pair{"method", "_Create_MethodMI"}})
        if (info.defined.count(provider + suffix) == 1)
            kinds.insert(kind);
    return kinds;
}

TEST(Registration, EveryStanzaNamesFactoriesTheLibraryExports)
{
    std::set<std::string> namespaces;
    const std::map<std::string, Registration> stanzas = reg_stanzas(namespaces);
    const std::set<std::string> classes = classes_defined_in_mof();
    // The fixed count keeps the loop below from passing vacuously when no stanza was read; a newly
    // registered class has to raise it.
    EXPECT_EQ(stanzas.size(), 3u);
    EXPECT_EQ(namespaces, std::set<std::string>{"root/cimv2"});
    for (const auto& [class_name, r] : stanzas) {
        SCOPED_TRACE(class_name);
        EXPECT_EQ(classes.count(class_name), 1u) << "not defined in mof/";
        // Set equality works both ways: a registered kind without a factory fails, and so does an
        // exported factory whose kind is not registered.
        EXPECT_EQ(exported_kinds(r.location, r.provider), r.kinds);
    }
}

// Turns the registration MOF into the same class-to-Registration map that reg_stanzas builds, then
// compares the two. Instances are handled in reading order, so a module must come before its
// providers and a provider before its capabilities.
TEST(Registration, OpenPegasusRegistersWhatTheStanzasDo)
{
    std::map<std::string, std::string> module_locations;
    std::set<std::pair<std::string, std::string>> providers; // module, provider
    std::map<std::string, Registration> capabilities;
    std::vector<MofInstance> profiles;
    const std::map<std::string, std::string> kind_of_type = {{"2", "instance"}, {"3", "association"}, {"5", "method"}};
    for (const fs::path& file : files_ending("-registration.mof")) {
        for (const MofInstance& instance : mof_instances(read_file(file))) {
            // at throws for a property the instance lacks, which ends the test as a failure rather
            // than comparing an empty value.
            const auto value = [&](const char* name) { return unquoted(instance.properties.at(name)); };
            if (instance.class_name == "PG_ProviderModule") {
                EXPECT_EQ(value("InterfaceType"), "CMPI");
                EXPECT_EQ(value("InterfaceVersion"), "2.0.0");
                module_locations[value("Name")] = value("Location");
            } else if (instance.class_name == "PG_Provider") {
                EXPECT_EQ(module_locations.count(value("ProviderModuleName")), 1u) << "module declared after use";
                providers.insert({value("ProviderModuleName"), value("Name")});
            } else if (instance.class_name == "PG_ProviderCapabilities") {
                EXPECT_EQ(providers.count({value("ProviderModuleName"), value("ProviderName")}), 1u);
                EXPECT_EQ(elements(instance.properties.at("Namespaces")), std::vector<std::string>{"root/cimv2"});
                // For a module not declared so far the lookup yields an empty location, which then
                // differs from the stanza's in the final comparison.
                Registration r{value("ProviderName"), module_locations[value("ProviderModuleName")], {}};
                for (const std::string& type : elements(instance.properties.at("ProviderType"))) {
                    EXPECT_EQ(kind_of_type.count(type), 1u) << "ProviderType " << type;
                    // An unknown type number is kept as its own kind, so it also shows in the
                    // printed difference between the maps.
                    r.kinds.insert(kind_of_type.count(type) ? kind_of_type.at(type) : type);
                }
                EXPECT_EQ(value("CapabilityID"), value("ClassName"));
                // Keyed by class, so a later capabilities instance for the same class replaces the
                // earlier one.
                capabilities[value("ClassName")] = r;
            } else if (instance.class_name == "PG_ProviderProfileCapabilities") {
                EXPECT_EQ(providers.count({value("ProviderModuleName"), value("ProviderName")}), 1u);
                // Set aside until the loop is over, because the profile is checked against the
                // finished capabilities map.
                profiles.push_back(instance);
            } else {
                ADD_FAILURE() << file << ": instance of " << instance.class_name;
            }
        }
    }
    std::set<std::string> namespaces;
    // Map equality demands the same classes on both sides with equal provider, location and kinds.
    // The namespaces gathered here go unused; the other test checks them.
    EXPECT_EQ(capabilities, reg_stanzas(namespaces));

    // The Record Log profile, named as "Other" with its organization, led
    // to by the log, which its provider serves.
    ASSERT_EQ(profiles.size(), 1u);
    // The assertion above leaves the test unless there is exactly one profile, so index 0 exists.
    const auto& profile = profiles[0].properties;
    // Compared without unquoted, so the MOF must give this value as a bare number, unlike the
    // strings that follow.
    EXPECT_EQ(profile.at("RegisteredProfile"), "0");
    EXPECT_EQ(unquoted(profile.at("OtherRegisteredProfile")), "Record Log");
    EXPECT_EQ(unquoted(profile.at("OtherProfileOrganization")), "DMTF");
    EXPECT_EQ(unquoted(profile.at("ProfileVersion")), "2.0.0");
    const std::vector<std::string> conforming = elements(profile.at("ConformingElements"));
    ASSERT_EQ(conforming, std::vector<std::string>{"IPMI_RecordLog"});
    EXPECT_EQ(capabilities.at("IPMI_RecordLog").provider, unquoted(profile.at("ProviderName")));
}

} // namespace
