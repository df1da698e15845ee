#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace meterhost {

enum class Line { simulate, tcp, rtu };
enum class Format { automatic, json, table };

struct Options {
    std::string plugin;
    Line line = Line::simulate;
    std::string host;
    std::string port;
    std::string device;
    int baud = 0; // 0: the device's own baud_rate
    char parity = 'N';
    int slave = 1;
    int timeout_ms = 1000;
    std::string registers;
    std::string config;
    unsigned data_id = 1;
    long long rounds = 1; // 0: until interrupted
    double interval = 1.0;
    bool write = false;
    int write_address = 0;
    std::vector<std::uint16_t> write_values;
    std::string state_dir;
    Format format = Format::automatic;
    std::string log;
    bool trace = false;
    bool help = false;
    bool list_values = false;
};

// Reads the command line; false with a one-line reason for a bad argument.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
void print_usage(std::FILE* to);

} // namespace meterhost
