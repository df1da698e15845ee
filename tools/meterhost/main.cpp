// meterhost: loads the meter plug-in as the controller's host does, creates
// one device per meter and polls the meters on one line through them: the
// simulated meters, meters over Modbus TCP or on a Modbus RTU line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/run/runner.h"
#include "tools/meterhost/run/scan.h"
#include "tools/meterhost/round/value_names.h"

namespace {

// Standard output closed without an error; `what` names it otherwise.
int flushed(const char* what)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return 0;
    meterhost::note(std::string("cannot write ") + what + ": " + std::strerror(errno));
    return meterhost::Runner::kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace meterhost;
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        note(error);
        note("see meterhost --help");
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return flushed("the usage");
    }
    if (options.version) {
        std::printf("meterhost %s\n", MIRNAK_VERSION);
        return flushed("the version");
    }
    if (options.list_values) {
        if (print_value_list(stdout))
            return 0;
        note(std::string("cannot write the list of values: ") + std::strerror(errno));
        return 1;
    }
    Runner::handle_signals();
    if (options.scan)
        return run_scan(options);
    try {
        Runner runner(options);
        return runner.run();
    } catch (const std::exception& e) {
        note(e.what());
        return Runner::kFailed;
    }
}
