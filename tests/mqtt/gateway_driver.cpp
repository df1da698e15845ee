// Drives the MQTT gateway as the runner will: one records object per meter
// per round, from a process of its own, so that tests can kill it, give it
// its password through a file or the environment, and read what it prints.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/id_list.h"
#include "tools/common/number_arg.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/cli/options.h"

namespace {

using namespace meterhost;

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

struct Driver {
    std::vector<int> slaves{1};
    long long rounds = 1; // 0: until a signal or the time limit
    long long interval_ms = 100;
    long long seconds = 30;
    long long retry_ms = 1000;
};

// One of the driver's own options with its value; false for a bad value.
bool driver_option(const std::string& name, const std::string& arg, Driver& d)
{
    if (name == "--slaves")
        return tools::parse_id_list(arg, 1, 247, d.slaves);
    if (name == "--rounds")
        return tools::parse_number(arg, 0, 100000, d.rounds);
    if (name == "--interval-ms")
        return tools::parse_number(arg, 0, 60000, d.interval_ms);
    if (name == "--seconds")
        return tools::parse_number(arg, 1, 600, d.seconds);
    return name == "--retry-ms" && tools::parse_number(arg, 10, 60000, d.retry_ms);
}

// The driver's own options (each NAME VALUE), and the MQTT options as
// meterhost reads them.
bool parse(int argc, char** argv, Driver& d, MqttOptions& mqtt, std::string& error)
{
    static const char* const kOwn[] = {"--slaves", "--rounds", "--interval-ms", "--seconds", "--retry-ms"};
    std::vector<char*> rest{argv[0]};
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        const bool own = std::find(std::begin(kOwn), std::end(kOwn), word) != std::end(kOwn);
        if (!own) {
            rest.push_back(argv[k]);
        } else if (k + 1 >= argc || !driver_option(word, argv[++k], d)) {
            error = "bad " + word;
            return false;
        }
    }
    rest.push_back(nullptr);
    return parse_mqtt_options(static_cast<int>(rest.size()) - 1, rest.data(), mqtt, error);
}

} // namespace

int main(int argc, char** argv)
{
    Driver d;
    MqttOptions mqtt;
    std::string error;
    if (!parse(argc, argv, d, mqtt, error)) {
        std::fprintf(stderr, "meterhost: %s\n", error.c_str());
        return 2;
    }
    std::string password;
    std::vector<std::string> notes;
    if (!read_mqtt_password(mqtt, password, error, notes)) {
        std::fprintf(stderr, "meterhost: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& n : notes)
        std::fprintf(stderr, "meterhost: %s\n", n.c_str());
    MqttTuning tuning;
    tuning.retry_first = std::chrono::milliseconds(d.retry_ms);
    tuning.retry_most = std::chrono::milliseconds(d.retry_ms * 4);
    MqttGateway gateway(mqtt, std::move(password), d.slaves, {}, Names::keys, tuning);
    if (!gateway.start(error)) {
        std::fprintf(stderr, "meterhost: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(d.seconds);
    for (long long round = 1; !interrupted && (d.rounds == 0 || round <= d.rounds); ++round) {
        for (int slave : d.slaves)
            gateway.publish_state(slave, "{\"slave\":" + std::to_string(slave) + ",\"round\":" +
                                             std::to_string(round) + ",\"values\":{\"x\":" +
                                             std::to_string(round) + "}}");
        std::this_thread::sleep_for(std::chrono::milliseconds(d.interval_ms));
        if (std::chrono::steady_clock::now() > end)
            break;
    }
    if (!gateway.stop(std::chrono::seconds(3)))
        std::fprintf(stderr, "meterhost: %s\n", gateway.undelivered_note().c_str());
    std::fprintf(stderr, "summary: %s\n", mqtt_summary(gateway.counters()).c_str());
    return 0;
}
