#pragma once

#include <cstdio>
#include <string>

#include "tools/metersim/faults.h"

namespace metersim {

// What metersim serves, where, for how long, and how it misbehaves.
struct Settings {
    bool tcp = false;
    int port = 0;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int slave = 1;
    std::string registers;
    std::string port_file;
    long long seconds = 30;
    bool help = false;
    Faults faults;
};

void print_usage(std::FILE* to);

// False with the reason for a bad or missing argument.
bool parse_settings(int argc, char** argv, Settings& settings, std::string& error);

} // namespace metersim
