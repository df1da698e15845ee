// The library's one entry point, looked up by the host under its plain name.
#include <memory>
#include <vector>

#include "mirnakpx48_provider.h"

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>> get_providers()
{
    std::vector<std::shared_ptr<Provider>> providers;
    providers.push_back(std::make_shared<MirnakPX48Provider>());
    return providers;
}
