#include "tools/metersim/options.h"

#include <getopt.h>

#include "tools/common/number_arg.h"

namespace metersim {

namespace {

const option kOptions[] = {
    {"tcp", required_argument, nullptr, 't'},        {"rtu", required_argument, nullptr, 'r'},
    {"baud", required_argument, nullptr, 'b'},       {"parity", required_argument, nullptr, 'p'},
    {"slave", required_argument, nullptr, 's'},      {"registers", required_argument, nullptr, 'g'},
    {"seconds", required_argument, nullptr, 'n'},    {"port-file", required_argument, nullptr, 'f'},
    {"write-echo", required_argument, nullptr, 'w'}, {"fault", required_argument, nullptr, 'x'},
    {"help", no_argument, nullptr, 'h'},             {nullptr, 0, nullptr, 0},
};

bool parse_write_echo(const std::string& arg, Faults::WriteEcho& out)
{
    if (arg != "right" && arg != "wrong" && arg != "none")
        return false;
    out = arg == "wrong" ? Faults::WriteEcho::wrong : arg == "none" ? Faults::WriteEcho::none : Faults::WriteEcho::right;
    return true;
}

// One option and its argument into the settings; false when the argument is bad.
bool apply(int id, const std::string& arg, Settings& s)
{
    switch (id) {
    case 't': s.tcp = true; return tools::parse_int(arg, 0, 65535, s.port);
    case 'r': s.device = arg; return true;
    case 'b': return tools::parse_int(arg, 50, 4000000, s.baud);
    case 'p': return tools::parse_parity(arg, s.parity);
    case 's': return tools::parse_int(arg, 1, 247, s.slave);
    case 'g': s.registers = arg; return true;
    case 'n': return tools::parse_number(arg, 1, 3600, s.seconds);
    case 'f': s.port_file = arg; return true;
    case 'w': return parse_write_echo(arg, s.faults.write_echo);
    case 'x': return parse_fault(arg, s.faults);
    case 'h': s.help = true; return true;
    default: return false;
    }
}

} // namespace

void print_usage(std::FILE* to)
{
    std::fputs("usage: metersim (--tcp PORT | --rtu DEVICE [--baud N] [--parity N|E|O]) [options]\n"
               "A simulated meter (Modbus slave) for tests; listens on 127.0.0.1 only.\n"
               "  --tcp PORT             Modbus TCP on 127.0.0.1:PORT (0: any free port)\n"
               "  --port-file FILE       write the port listened on to FILE\n"
               "  --rtu DEVICE           Modbus RTU on a serial device (e.g. a pty)\n"
               "  --slave ID             answer this slave address / unit id (default 1)\n"
               "  --registers FILE       JSON {\"141\": 1, ...}; default: a live installation\n"
               "  --seconds N            end after N seconds (default 30, at most 3600)\n"
               "  --write-echo right|wrong|none   how writes are answered (default right)\n"
               "  --fault F              silent-after=N, drop-after=N, short-reply, garbage,\n"
               "                         bad-crc, exception=CODE, delay-ms=N, reply-from=ID\n"
               "                         (repeatable)\n",
               to);
}

bool parse_settings(int argc, char** argv, Settings& s, std::string& error)
{
    opterr = 0;
    for (int id; (id = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        const std::string arg = optarg != nullptr ? optarg : "";
        if (!apply(id, arg, s)) {
            error = std::string("bad argument: ") + argv[optind - 1] + (arg.empty() ? "" : " " + arg);
            return false;
        }
        if (s.help)
            return true;
    }
    if (optind < argc || s.tcp == !s.device.empty()) {
        error = "choose one of --tcp PORT and --rtu DEVICE";
        return false;
    }
    return true;
}

} // namespace metersim
