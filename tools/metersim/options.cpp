/*
 * Turns the command line into Settings in two passes. The option table serves both the reader and
 * the usage text; each option read is then applied in the order given, and checks that involve
 * several options wait until all are in. The first failure ends the parse with its reason, and
 * settings applied before it stay in the record.
 */
#include "tools/metersim/options.h"

#include "tools/common/baud_arg.h"
#include "tools/common/command_line.h"
#include "tools/common/id_list.h"
#include "tools/common/named_choice.h"
#include "tools/common/number_arg.h"
#include "tools/common/usage_text.h"

namespace metersim {

namespace {

enum OptionId : int {
    o_tcp = 1, o_port_file, o_rtu, o_baud, o_parity, o_stopbits, o_match_peer, o_slave, o_registers, o_seconds,
    o_write_echo, o_fault, o_version, o_help,
};

using tools::Argument;
constexpr Argument none = Argument::none;
constexpr Argument value = Argument::required;

// Each id here needs its own case in apply, where an id without one is taken for --help. An option
// for serial lines alone also belongs in rtu_option, or it would be accepted with --tcp.
const tools::OptionRow kRows[] = {
    {o_tcp, "tcp", 0, value, "PORT", "Modbus TCP on 127.0.0.1:PORT (0: any free port)"},
    {o_port_file, "port-file", 0, value, "FILE", "write the port listened on to FILE"},
    {o_rtu, "rtu", 0, value, "DEVICE", "Modbus RTU on a serial device (e.g. a pty)"},
    {o_baud, "baud", 0, value, "N", "with --rtu: the meters' line speed (default 9600)"},
    {o_parity, "parity", 0, value, "N|E|O", "with --rtu: the meters' parity (default N)"},
    {o_stopbits, "stopbits", 0, value, "1|2", "with --rtu: the meters' stop bits (default 1)"},
    {o_match_peer, "match-peer", 0, value, "PATH",
     "RTU on a pty pair, PATH the host's end: answer only\nrequests sent while PATH is set to the meters'\n"
     "speed, parity and stop bits (a pty passes bytes at\nany setting)"},
    {o_slave, "slave", 0, value, "LIST",
     "the slave addresses / unit ids played, 1 to 247, e.g.\n1,2,7 or 1-4 (default 1); other ids get no reply"},
    {o_registers, "registers", 0, value, "[ID=]FILE",
     "JSON {\"141\": 1, ...} for every slave, or with ID= for\nslave ID alone (repeatable); default: a live\n"
     "installation. Given again: round N (the N-th read\nfrom 141) is answered from the N-th file"},
    {o_seconds, "seconds", 0, value, "N", "end after N seconds (default 30, at most 3600)"},
    {o_write_echo, "write-echo", 0, value, "ECHO",
     "right, wrong, wrong-address or none: how writes are\nanswered (default right; wrong: the value or count\n"
     "off by one, wrong-address: the register)"},
    {o_fault, "fault", 0, value, "F",
     "silent-after=N, drop-after=N, drop-one=N, short-reply,\ngarbage, bad-crc, exception=CODE, delay-ms=N,\n"
     "reply-from=ID, trickle=MS (a byte every MS ms),\nwrong-transaction, out-of-step (a read gets the reply\n"
     "to the last earlier read of as many registers),\nlate-read=ADDR:MS (reads from ADDR MS ms late),\n"
     "doubled (every reply sent twice), slave=ID (the\nfaults touch slave ID alone), strict-silence (RTU:\n"
     "no reply to a request that keeps no silence after a\nreply), TCP: drop-from=N (from request N on, close each\n"
     "connection at its first request), idle-close=MS\n(close a connection idle MS ms), reset-unit=ID (reset\n"
     "the connection at a request to unit ID) (repeatable)"},
    {o_version, "version", 'V', none, "", "metersim's version"},
    {o_help, "help", 'h', none, "", "this text"},
};

// Built from kRows, so it has to stand after them.
const tools::OptionTable kOptionTable(kRows);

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
    // Only the first '=' separates, so the file name may hold more of them.
    const std::size_t eq = arg.find('=');
    const std::string id_text = eq == std::string::npos ? std::string() : arg.substr(0, eq);
    // Text before '=' that is not all digits belongs to a file name: "maps/a=b.json" is one file
    // for every slave, while "2=b.json" is a file for slave 2. A file really named "2=b.json" can
    // be given as "./2=b.json".
    if (id_text.empty() || id_text.find_first_not_of("0123456789") != std::string::npos) {
        s.registers.push_back(arg);
        return true;
    }
    int id = 0;
    // eq is a real position here, since id_text is empty without '='. "0=a.json" and "248=a.json"
    // fail on the range, "2=" on the missing file name.
    if (!tools::parse_int(id_text, 1, 247, id) || eq + 1 == arg.size()) {
        error = "--registers wants FILE or ID=FILE with an id from 1 to 247, not \"" + arg + "\"";
        return false;
    }
    // The order of entries matters: the files of one id are its maps for rounds 1, 2 and so on.
    s.slave_registers.emplace_back(id, arg.substr(eq + 1));
    return true;
}

// One option and its argument into the settings; false with the reason.
bool apply(int id, const std::string& arg, Settings& s, std::string& error)
{
    // Declared ahead of the switch because later case labels may not jump over its initialization.
    std::vector<int> bauds;
    switch (id) {
    // The flag is needed beside the port because port 0 is a valid request for any free port.
    case o_tcp: s.tcp = true; return tools::parse_option_int("tcp", arg, 0, 65535, s.port, error);
    case o_rtu: s.device = arg; return true;
    case o_baud:
        if (!tools::parse_baud_list(arg, bauds, error))
            return false;
        // The comma expression stores the speed and then returns true. The shared parser takes a
        // list, so a second speed has to be refused here.
        if (bauds.size() == 1)
            return s.baud = bauds.front(), true;
        error = "--baud takes one speed";
        return false;
    case o_parity:
        if (tools::parse_parity(arg, s.parity))
            return true;
        error = "--parity wants N, E or O, not \"" + arg + "\"";
        return false;
    case o_stopbits: return tools::parse_stop_bits(arg, s.stop_bits, error);
    case o_slave:
        if (tools::parse_id_list(arg, 1, 247, s.slaves))
            return true;
        error = "--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not \"" + arg + "\"";
        return false;
    case o_registers: return parse_registers(arg, s, error);
    case o_seconds: return tools::parse_option_number("seconds", arg, 1, 3600, s.seconds, error);
    case o_port_file: s.port_file = arg; return true;
    case o_write_echo: return parse_write_echo(arg, s.faults.write_echo, error);
    // Repeated --fault options add to the same record, so different faults combine; a setting
    // given twice is parsed into the same field again.
    case o_fault: return parse_fault(arg, s.faults, error);
    case o_match_peer: s.match_peer = arg; return true;
    case o_version: s.version = true; return true;
    // Reached by o_help, the one id in the table without a case of its own.
    default: s.help = true; return true;
    }
}

// The options that set up a serial line.
const char* rtu_option(int id)
{
    switch (id) {
    case o_baud: return "--baud";
    case o_parity: return "--parity";
    case o_stopbits: return "--stopbits";
    case o_match_peer: return "--match-peer";
    // --rtu itself is not listed, as check_settings already refuses it together with --tcp.
    default: return nullptr;
    }
}

// What the options say together; `rtu_only` is the first option given that
// only a serial line takes (nullptr: none).
bool check_settings(const Settings& s, const char* rtu_only, std::string& error)
{
    // True when both or neither are given. An empty DEVICE counts as no --rtu, because the device
    // name alone marks that choice.
    if (s.tcp == !s.device.empty()) {
        error = "choose one of --tcp PORT and --rtu DEVICE";
        return false;
    }
    if (rtu_only != nullptr && s.tcp) {
        error = std::string(rtu_only) + " belongs to --rtu";
        return false;
    }
    // This has to wait for the whole command line, since --slave may follow the --registers that
    // names one of its ids. With the default bus of slave 1, "--registers 2=b.json" alone is
    // refused.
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
    // The joined string is a temporary that lives until fputs returns, so its c_str() stays valid
    // for the call.
    std::fputs(("usage: metersim (--tcp PORT | --rtu DEVICE) [options]\n"
                "A simulated bus of meters (Modbus slaves) for tests; listens on 127.0.0.1 only.\n" +
                tools::option_usage(kOptionTable))
                   .c_str(),
               to);
}

bool parse_settings(int argc, char** argv, Settings& s, std::string& error)
{
    std::vector<tools::GivenOption> given;
    if (!tools::read_command_line(argc, argv, kOptionTable, given, error))
        return false;
    const char* rtu_only = nullptr;
    for (const tools::GivenOption& g : given) {
        // A bad argument fails here even when --help is also given, because the help test comes
        // only after the loop.
        if (!apply(g.id(), g.value, s, error))
            return false;
        // Keeps the first serial option for the message: "--tcp 0 --parity E --baud 9600"
        // complains about --parity.
        if (rtu_only == nullptr)
            rtu_only = rtu_option(g.id());
    }
    // Skips the joint checks, so that "metersim --help" works without --tcp or --rtu.
    if (s.help || s.version)
        return true;
    return check_settings(s, rtu_only, error);
}

} // namespace metersim
