#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/metersim/faults.h"

namespace metersim {

// What metersim serves, where, for how long, and how it misbehaves.
struct Settings {
    bool tcp = false;
    int port = 0;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int stop_bits = 1;
    // The slave addresses (unit ids) on the simulated bus, each with its own
    // registers; requests to any other id get no reply at all.
    std::vector<int> slaves{1};
    // Registers of every slave (empty: the live installation), and of single
    // slaves (--registers ID=FILE), which take the place of the former. A
    // file given again for the same slaves is the map of the next round
    // (RoundMaps).
    std::vector<std::string> registers;
    std::vector<std::pair<int, std::string>> slave_registers;
    // RTU through a pty pair: the host's end, whose line setting must match
    // this meter's for a request to be understood.
    std::string match_peer;
    std::string port_file;
    long long seconds = 30;
    bool help = false;
    bool version = false;
    Faults faults;
};

void print_usage(std::FILE* to);

// False with the reason for a bad or missing argument: one line that names
// the option and what it takes.
bool parse_settings(int argc, char** argv, Settings& settings, std::string& error);

} // namespace metersim
