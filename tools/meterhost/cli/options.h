#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/meterhost/cli/check_options.h"
#include "tools/meterhost/cli/mqtt_options.h"
#include "tools/meterhost/round/csv_style.h"
#include "tools/meterhost/round/value_keys.h"

namespace meterhost {

enum class Line { simulate, tcp, rtu };
// automatic: table on a terminal or under --check, else json for one meter
// and records for several.
enum class Format { automatic, json, table, records, csv };


struct Options {
    std::string plugin;
    Line line = Line::simulate;
    std::string host;
    std::string port;
    std::string device;
    int baud = 0; // 0: the device's own baud_rate
    char parity = 'N';
    int stop_bits = 1;
    // The meters on the line, polled in this order each round.
    std::vector<int> slaves{1};
    bool slaves_given = false;
    // What --baud and --parity listed: with --slave the combinations --scan
    // tries (its defaults filled in); a run that polls takes one of each.
    std::vector<int> bauds;
    std::vector<char> parities;
    int timeout_ms = 1000;
    bool timeout_given = false;
    int retries = 0; // tries again of a request that timed out or failed its check
    bool scan = false;
    // The simulated meters' registers: one file for every round, or round N
    // from the N-th file and every later round from the last one.
    std::vector<std::string> registers;
    std::string config;
    // The first meter's data id; the others follow it in order.
    unsigned data_id = 1;
    long long rounds = 1; // 0: until interrupted; kCheckRounds under --check
    double interval = 1.0;
    bool write = false;
    int write_address = 0;
    std::vector<std::uint16_t> write_values;
    std::string state_dir;
    Format format = Format::automatic;
    Names names = Names::keys;
    // --format csv for the spreadsheet's locale; given: one of its options was.
    CsvStyle csv;
    bool csv_given = false;
    // Empty: the plug-in's log lines are not kept; "-": standard error.
    std::string log;
    bool trace = false;
    // The full summary at exit instead of its one line.
    bool summary = false;
    bool help = false;
    bool version = false;
    bool list_values = false;
    MqttOptions mqtt;
    // --metrics HOST:PORT: /metrics for Prometheus on that address alone.
    bool metrics = false;
    std::string metrics_host;
    std::string metrics_port;
    CheckOptions check;
};

// Reads the command line; false with a one-line reason for a bad argument.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
void print_usage(std::FILE* to);
// The MQTT options alone, read as meterhost reads them, for a program that
// drives the gateway without a runner; any other option is refused.
bool parse_mqtt_options(int argc, char** argv, MqttOptions& mqtt, std::string& error);
// The format a run shows its values in: `automatic` settled.
Format chosen_format(const Options& options, bool terminal);

} // namespace meterhost
