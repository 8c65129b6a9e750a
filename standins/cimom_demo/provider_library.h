#pragma once
// A CMPI provider library loaded the way a CIM object manager loads one:
// dlopen with every symbol resolved now and made global, a provider's
// factory found by its name, called with the status preset to OK.

#include <memory>
#include <string>
#include <variant>

#include "provider/cmpi/cmpift.h"

namespace cimom_demo {

class ProviderLibrary {
public:
    // The loaded library, or the loader's message why it cannot be loaded.
    static std::variant<ProviderLibrary, std::string> open(const std::string& path);

    // Calls <provider_name>_Create_InstanceMI (or _Create_AssociationMI)
    // with the broker and context. Returns the MI, or a message when the
    // factory is missing, returns null or reports a status other than OK.
    std::variant<CMPIInstanceMI*, std::string>
    create_instance_mi(const std::string& provider_name, const CMPIBroker* broker, const CMPIContext* context) const;
    std::variant<CMPIAssociationMI*, std::string>
    create_association_mi(const std::string& provider_name, const CMPIBroker* broker, const CMPIContext* context) const;

private:
    template <class MI>
    std::variant<MI*, std::string> create_mi(const std::string& symbol, const CMPIBroker* broker,
                                             const CMPIContext* context) const;

    struct Closer {
        void operator()(void* handle) const;
    };
    explicit ProviderLibrary(void* handle) : handle_(handle) {}
    std::unique_ptr<void, Closer> handle_;
};

} // namespace cimom_demo
