// The library's one entry point, looked up by the host under its plain name.
#include <memory>
#include <vector>

#include "plugin/mirnakpx48_provider.h"

// C linkage gives the symbol its plain name; both sides are C++, so the C++
// return type is safe here even though clang warns about it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>> get_providers()
{
    std::vector<std::shared_ptr<Provider>> providers;
    providers.push_back(std::make_shared<MirnakPX48Provider>());
    return providers;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
