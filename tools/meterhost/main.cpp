// meterhost: loads the meter plug-in as the controller's host does, creates
// one device and polls a meter through it: the simulated meter, a meter over
// Modbus TCP or one on a Modbus RTU line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/meterhost/note.h"
#include "tools/meterhost/options.h"
#include "tools/meterhost/runner.h"
#include "tools/meterhost/value_names.h"

int main(int argc, char** argv)
{
    using namespace meterhost;
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        note(error);
        print_usage(stderr);
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
            return 0;
        note(std::string("cannot write the usage: ") + std::strerror(errno));
        return Runner::kFailed;
    }
    if (options.list_values) {
        if (print_value_list(stdout))
            return 0;
        note(std::string("cannot write the list of values: ") + std::strerror(errno));
        return 1;
    }
    try {
        Runner runner(options);
        return runner.run();
    } catch (const std::exception& e) {
        note(e.what());
        return Runner::kFailed;
    }
}
