// Drives the MQTT gateway as the runner will: one records object per meter
// per round, from a process of its own, so that tests can kill it, give it
// its password through a file or the environment, and read what it prints.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/number_arg.h"
#include "tools/meterhost/sinks/mqtt/mqtt_gateway.h"
#include "tools/meterhost/cli/mqtt_options.h"

namespace {

using namespace meterhost;

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

enum DriverOption { d_slaves = 1, d_rounds, d_interval, d_seconds, d_retry };

struct Driver {
    std::vector<int> slaves{1};
    long long rounds = 1; // 0: until a signal or the time limit
    long long interval_ms = 100;
    long long seconds = 30;
    long long retry_ms = 1000;
};

bool parse(int argc, char** argv, Driver& d, MqttOptions& mqtt, std::string& error)
{
    std::vector<option> table = {
        {"slaves", required_argument, nullptr, d_slaves},   {"rounds", required_argument, nullptr, d_rounds},
        {"interval-ms", required_argument, nullptr, d_interval}, {"seconds", required_argument, nullptr, d_seconds},
        {"retry-ms", required_argument, nullptr, d_retry},
    };
    table.insert(table.end(), kMqttOptions, kMqttOptions + kMqttOptionCount);
    table.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    for (;;) {
        const int id = getopt_long(argc, argv, "", table.data(), nullptr);
        if (id == -1)
            break;
        long long v = 0;
        const std::string arg = optarg != nullptr ? optarg : "";
        if (is_mqtt_option(id)) {
            if (!parse_mqtt_option(id, optarg, mqtt, error))
                return false;
        } else if (id == d_slaves) {
            d.slaves.clear();
            for (std::size_t at = 0; at <= arg.size();) {
                const std::size_t comma = std::min(arg.find(',', at), arg.size());
                if (!tools::parse_number(arg.substr(at, comma - at), 1, 247, v))
                    return error = "bad --slaves", false;
                d.slaves.push_back(static_cast<int>(v));
                at = comma + 1;
            }
        } else if (id == d_rounds && tools::parse_number(arg, 0, 100000, v)) {
            d.rounds = v;
        } else if (id == d_interval && tools::parse_number(arg, 0, 60000, v)) {
            d.interval_ms = v;
        } else if (id == d_seconds && tools::parse_number(arg, 1, 600, v)) {
            d.seconds = v;
        } else if (id == d_retry && tools::parse_number(arg, 10, 60000, v)) {
            d.retry_ms = v;
        } else {
            return error = "bad option " + std::string(argv[optind - 1]), false;
        }
    }
    return finish_mqtt_options(mqtt, error);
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
    MqttGateway gateway(mqtt, std::move(password), d.slaves, {}, StateKeys::device, tuning);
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
