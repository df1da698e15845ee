#include "tools/metersim/options.h"

#include <getopt.h>

#include "tools/common/id_list.h"
#include "tools/common/named_choice.h"
#include "tools/common/number_arg.h"

namespace metersim {

namespace {

const option kOptions[] = {
    {"tcp", required_argument, nullptr, 't'},        {"rtu", required_argument, nullptr, 'r'},
    {"baud", required_argument, nullptr, 'b'},       {"parity", required_argument, nullptr, 'p'},
    {"slave", required_argument, nullptr, 's'},      {"registers", required_argument, nullptr, 'g'},
    {"seconds", required_argument, nullptr, 'n'},    {"port-file", required_argument, nullptr, 'f'},
    {"write-echo", required_argument, nullptr, 'w'}, {"fault", required_argument, nullptr, 'x'},
    {"match-peer", required_argument, nullptr, 'm'}, {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool parse_write_echo(const std::string& arg, Faults::WriteEcho& out, std::string& error)
{
    static const tools::NamedChoice<Faults::WriteEcho> kEchoes[] = {
        {"right", Faults::WriteEcho::right},
        {"wrong", Faults::WriteEcho::wrong},
        {"wrong-address", Faults::WriteEcho::wrong_address},
        {"none", Faults::WriteEcho::none},
    };
    return tools::parse_choice("--write-echo", arg, kEchoes, out, error);
}

// FILE for every slave, or ID=FILE for one.
bool parse_registers(const std::string& arg, Settings& s, std::string& error)
{
    const std::size_t eq = arg.find('=');
    const std::string id_text = eq == std::string::npos ? std::string() : arg.substr(0, eq);
    if (id_text.empty() || id_text.find_first_not_of("0123456789") != std::string::npos) {
        s.registers.push_back(arg);
        return true;
    }
    int id = 0;
    if (!tools::parse_int(id_text, 1, 247, id) || eq + 1 == arg.size()) {
        error = "--registers wants FILE or ID=FILE with an id from 1 to 247, not \"" + arg + "\"";
        return false;
    }
    s.slave_registers.emplace_back(id, arg.substr(eq + 1));
    return true;
}

// One option and its argument into the settings; false with the reason.
bool apply(int id, const std::string& arg, Settings& s, std::string& error)
{
    switch (id) {
    case 't': s.tcp = true; return tools::parse_option_int("tcp", arg, 0, 65535, s.port, error);
    case 'r': s.device = arg; return true;
    case 'b': return tools::parse_option_int("baud", arg, 50, 4000000, s.baud, error);
    case 'p':
        if (tools::parse_parity(arg, s.parity))
            return true;
        error = "--parity wants N, E or O, not \"" + arg + "\"";
        return false;
    case 's':
        if (tools::parse_id_list(arg, 1, 247, s.slaves))
            return true;
        error = "--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not \"" + arg + "\"";
        return false;
    case 'g': return parse_registers(arg, s, error);
    case 'n': return tools::parse_option_number("seconds", arg, 1, 3600, s.seconds, error);
    case 'f': s.port_file = arg; return true;
    case 'w': return parse_write_echo(arg, s.faults.write_echo, error);
    case 'x': return parse_fault(arg, s.faults, error);
    case 'm': s.match_peer = arg; return true;
    case 'h': s.help = true; return true;
    default: error = "unknown option"; return false;
    }
}

// The options that set up a serial line.
const char* rtu_option(int id)
{
    switch (id) {
    case 'b': return "--baud";
    case 'p': return "--parity";
    case 'm': return "--match-peer";
    default: return nullptr;
    }
}

// What the options say together; `rtu_only` is the first option given that
// only a serial line takes (nullptr: none).
bool check_settings(const Settings& s, const char* rtu_only, std::string& error)
{
    if (s.tcp == !s.device.empty()) {
        error = "choose one of --tcp PORT and --rtu DEVICE";
        return false;
    }
    if (rtu_only != nullptr && s.tcp) {
        error = std::string(rtu_only) + " belongs to --rtu";
        return false;
    }
    for (const auto& given : s.slave_registers) {
        bool played = false;
        for (int id : s.slaves)
            played = played || id == given.first;
        if (!played) {
            error = "--registers " + std::to_string(given.first) + "=" + given.second + ": slave " +
                    std::to_string(given.first) + " is not on the bus (--slave LIST)";
            return false;
        }
    }
    return true;
}

} // namespace

void print_usage(std::FILE* to)
{
    std::fputs("usage: metersim (--tcp PORT | --rtu DEVICE [--baud N] [--parity N|E|O]) [options]\n"
               "A simulated bus of meters (Modbus slaves) for tests; listens on 127.0.0.1 only.\n"
               "  --tcp PORT             Modbus TCP on 127.0.0.1:PORT (0: any free port)\n"
               "  --port-file FILE       write the port listened on to FILE\n"
               "  --rtu DEVICE           Modbus RTU on a serial device (e.g. a pty)\n"
               "  --baud N, --parity P   the meters' line setting (default 9600, N)\n"
               "  --match-peer PATH      RTU on a pty pair, PATH the host's end: answer only\n"
               "                         requests sent while PATH is set to the meters' speed,\n"
               "                         parity and stop bits (a pty passes bytes at any setting)\n"
               "  --slave LIST           the slave addresses / unit ids played, 1 to 247, e.g.\n"
               "                         1,2,7 or 1-4 (default 1); other ids get no reply\n"
               "  --registers FILE       JSON {\"141\": 1, ...} for every slave; default: a live\n"
               "                         installation\n"
               "  --registers ID=FILE    the registers of slave ID (repeatable)\n"
               "                         Either given again: round N (the N-th read from\n"
               "                         141) is answered from the N-th file\n"
               "  --seconds N            end after N seconds (default 30, at most 3600)\n"
               "  --write-echo right|wrong|wrong-address|none\n"
               "                         how writes are answered (default right; wrong: the\n"
               "                         value or count off by one, wrong-address: the register)\n"
               "  --fault F              silent-after=N, drop-after=N, drop-one=N, short-reply,\n"
               "                         garbage, bad-crc, exception=CODE, delay-ms=N,\n"
               "                         reply-from=ID, trickle=MS (a byte every MS ms),\n"
               "                         wrong-transaction, out-of-step (a read gets the reply\n"
               "                         to the last earlier read of as many registers),\n"
               "                         late-read=ADDR:MS (reads from ADDR MS ms late),\n"
               "                         doubled (every reply sent twice), slave=ID (the\n"
               "                         faults touch slave ID alone) (repeatable)\n",
               to);
}

bool parse_settings(int argc, char** argv, Settings& s, std::string& error)
{
    opterr = 0;
    const char* rtu_only = nullptr;
    for (int id; (id = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        if (id == '?') {
            error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return false;
        }
        if (!apply(id, optarg != nullptr ? optarg : "", s, error))
            return false;
        if (rtu_only == nullptr)
            rtu_only = rtu_option(id);
        if (s.help)
            return true;
    }
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    return check_settings(s, rtu_only, error);
}

} // namespace metersim
