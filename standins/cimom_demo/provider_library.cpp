/*
 * Loads a provider library and obtains its MIs, reporting each failure as text in a variant
 * instead of throwing. open() gives an object that owns the loader's handle, and the two public
 * creators only add a suffix to the provider name and share create_mi(), which finds the factory
 * and calls it. The functions behind an MI belong to the loaded library, so an MI must not be used
 * after that object is destroyed.
 */
#include "standins/cimom_demo/provider_library.h"

#include <dlfcn.h>

namespace cimom_demo {
namespace {

std::string loader_error()
{
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* message = dlerror();
    return message ? message : "unknown dynamic loader error";
}

} // namespace

void ProviderLibrary::Closer::operator()(void* handle) const
{
    dlclose(handle);
}

std::variant<ProviderLibrary, std::string> ProviderLibrary::open(const std::string& path)
{
    // RTLD_NOW resolves the functions at once, so a missing dependency shows here and not in the
    // middle of an operation.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        return loader_error();
    return ProviderLibrary(handle);
}

template <class MI>
std::variant<MI*, std::string> ProviderLibrary::create_mi(const std::string& symbol, const CMPIBroker* broker,
                                                          const CMPIContext* context) const
{
    using Factory = MI*(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
    // Clears an older error, so that loader_error() reports the one from dlsym.
    dlerror();
    void* address = dlsym(handle_.get(), symbol.c_str());
    if (!address)
        return "no " + symbol + ": " + loader_error();
    // POSIX guarantees that a dlsym result converts to a function pointer.
    auto* factory = reinterpret_cast<Factory*>(address);

    // The status starts as OK, so a factory that leaves it alone is judged by its returned
    // pointer.
    CMPIStatus status{CMPI_RC_OK, nullptr};
    MI* mi = factory(broker, context, &status);
    if (status.rc != CMPI_RC_OK)
        return symbol + " failed with CMPI status " + std::to_string(status.rc);
    if (!mi || !mi->ft)
        return symbol + " returned no MI";
    return mi;
}

std::variant<CMPIInstanceMI*, std::string> ProviderLibrary::create_instance_mi(const std::string& provider_name,
                                                                               const CMPIBroker* broker,
                                                                               const CMPIContext* context) const
{
    return create_mi<CMPIInstanceMI>(provider_name + "_Create_InstanceMI", broker, context);
}

std::variant<CMPIAssociationMI*, std::string> ProviderLibrary::create_association_mi(const std::string& provider_name,
                                                                                     const CMPIBroker* broker,
                                                                                     const CMPIContext* context) const
{
    return create_mi<CMPIAssociationMI>(provider_name + "_Create_AssociationMI", broker, context);
}

} // namespace cimom_demo
