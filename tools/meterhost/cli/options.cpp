#include "tools/meterhost/cli/options.h"

#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <vector>

#include "hostrun/serial_port.h"
#include "modbus/protocol.h"
#include "tools/common/id_list.h"
#include "tools/common/named_choice.h"
#include "tools/common/number_arg.h"

namespace meterhost {

namespace {

enum OptionId {
    o_plugin = 256, o_simulate, o_tcp, o_rtu, o_baud, o_parity, o_slave, o_timeout, o_registers, o_config,
    o_data_id, o_rounds, o_interval, o_write, o_state_dir, o_format, o_log, o_trace, o_help,
    o_list_values, o_names, o_version, o_scan, o_retries, o_summary, o_metrics, o_csv_separator,
    o_decimal_comma, o_csv_time,
};

const option kOptions[] = {
    {"plugin", required_argument, nullptr, o_plugin},
    {"simulate", no_argument, nullptr, o_simulate},
    {"tcp", required_argument, nullptr, o_tcp},
    {"rtu", required_argument, nullptr, o_rtu},
    {"baud", required_argument, nullptr, o_baud},
    {"parity", required_argument, nullptr, o_parity},
    {"slave", required_argument, nullptr, o_slave},
    {"timeout-ms", required_argument, nullptr, o_timeout},
    {"registers", required_argument, nullptr, o_registers},
    {"config", required_argument, nullptr, o_config},
    {"data-id", required_argument, nullptr, o_data_id},
    {"rounds", required_argument, nullptr, o_rounds},
    {"interval", required_argument, nullptr, o_interval},
    {"write", required_argument, nullptr, o_write},
    {"state-dir", required_argument, nullptr, o_state_dir},
    {"format", required_argument, nullptr, o_format},
    {"log", required_argument, nullptr, o_log},
    {"trace", no_argument, nullptr, o_trace},
    {"help", no_argument, nullptr, o_help},
    {"list-values", no_argument, nullptr, o_list_values},
    {"names", required_argument, nullptr, o_names},
    {"version", no_argument, nullptr, o_version},
    {"scan", no_argument, nullptr, o_scan},
    {"retries", required_argument, nullptr, o_retries},
    {"summary", no_argument, nullptr, o_summary},
    {"metrics", required_argument, nullptr, o_metrics},
    {"csv-separator", required_argument, nullptr, o_csv_separator},
    {"decimal-comma", no_argument, nullptr, o_decimal_comma},
    {"csv-time", required_argument, nullptr, o_csv_time},
    {nullptr, 0, nullptr, 0},
};

bool number(const char* name, const std::string& text, long long lo, long long hi, long long& out,
            std::string& error)
{
    return tools::parse_option_number(name, text, lo, hi, out, error);
}

// HOST:PORT or [IPv6]:PORT, the port from `lowest_port` to 65535.
bool host_and_port(const std::string& arg, long long lowest_port, std::string& host, std::string& port)
{
    const std::size_t colon = arg.rfind(':');
    long long v = 0;
    if (colon == std::string::npos || colon == 0 || !tools::parse_number(arg.substr(colon + 1), lowest_port, 65535, v))
        return false;
    host = arg.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    port = arg.substr(colon + 1);
    return true;
}

// The line settings and slaves a scan tries; a run that polls takes the
// first (and only) of each.
bool parse_line_list(int id, const std::string& arg, Options& o, std::string& error)
{
    switch (id) {
    case o_baud:
        if (!tools::parse_number_list(arg, 50, 4000000, o.bauds)) {
            error = "--baud wants speeds from 50 to 4000000, each once (9600 or 2400,4800), not \"" + arg + "\"";
            return false;
        }
        // A meter at 14400 baud polled at some other rate would only ever
        // time out: only rates the line is set to exactly are taken.
        for (int baud : o.bauds) {
            speed_t speed = B0;
            if (!hostrun::serial_speed(baud, speed)) {
                error = "--baud wants a rate the serial line can be set to exactly (" + hostrun::serial_rates() +
                        "), not \"" + std::to_string(baud) + "\"";
                return false;
            }
        }
        return o.baud = o.bauds.front(), true;
    case o_parity:
        if (tools::parse_parity_list(arg, o.parities))
            return o.parity = o.parities.front(), true;
        error = "--parity wants N, E or O (a scan: several, e.g. N,E), not \"" + arg + "\"";
        return false;
    default:
        if (tools::parse_id_list(arg, 1, 247, o.slaves))
            return o.slaves_given = true;
        error = "--slave wants ids from 1 to 247, each once (1, 1,2,7 or 1-4), not \"" + arg + "\"";
        return false;
    }
}

// ADDR=V or ADDR=V1,V2,...
bool parse_write(const std::string& text, Options& o, std::string& error)
{
    error = "--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not \"" + text + "\"";
    const std::size_t eq = text.find('=');
    long long v = 0;
    if (eq == std::string::npos || !tools::parse_number(text.substr(0, eq), 0, 65535, v))
        return false;
    o.write_address = static_cast<int>(v);
    o.write_values.clear();
    std::size_t at = eq + 1;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!tools::parse_number(item, 0, 65535, v))
            return false;
        o.write_values.push_back(static_cast<std::uint16_t>(v));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    if (o.write_values.size() > modbus::kMaxWriteRegisters ||
        o.write_address + o.write_values.size() > modbus::kRegisterSpace) {
        error = "--write: at most 123 registers, all below 65536";
        return false;
    }
    o.write = true;
    return true;
}

bool parse_format(const std::string& arg, Format& format, std::string& error)
{
    static const tools::NamedChoice<Format> kFormats[] = {
        {"json", Format::json}, {"table", Format::table}, {"records", Format::records}, {"csv", Format::csv}};
    return tools::parse_choice("--format", arg, kFormats, format, error);
}

// The commissioning check judges a fixed number of rounds and shows a table
// or records of its own.
bool check_run_combination(const Options& o, std::string& error)
{
    if (!o.check.enabled)
        return finish_check_options(o.check, error);
    if (o.rounds == 0)
        error = "--check judges a fixed number of rounds: give --rounds N";
    else if (o.write)
        error = "--check writes nothing; it shows the --write command a wrong ratio needs";
    else if (o.scan)
        error = "--check judges the meters it is given; find them with --scan first";
    else if (o.mqtt.enabled)
        error = "--check publishes nothing; leave out --mqtt";
    else if (o.format == Format::json || o.format == Format::csv)
        error = "--check shows a table or --format records";
    else
        return finish_check_options(o.check, error);
    return false;
}

// What the options ask must also make sense together.
bool check_combination(const Options& o, std::string& error)
{
    const bool several = o.slaves.size() > 1;
    if (static_cast<unsigned long long>(o.data_id) + o.slaves.size() - 1 > 4294967295ULL) {
        error = "--data-id: the meters' data ids run past 4294967295";
        return false;
    }
    if (several && o.format == Format::json) {
        error = "--format json is one meter's values; for several meters use --format records";
        return false;
    }
    if (o.write && o.rounds == 0) {
        error = "--write comes after the rounds, and --rounds 0 never ends: give --rounds N";
        return false;
    }
    if (o.csv_given && o.format != Format::csv) {
        error = "--csv-separator, --decimal-comma and --csv-time belong to --format csv";
        return false;
    }
    if (o.csv.decimal_comma && o.csv.separator == ',') {
        error = "--decimal-comma needs --csv-separator ; or tab: the comma separates the cells";
        return false;
    }
    if (o.write && several) {
        error = "--write writes one meter: give one --slave";
        return false;
    }
    if (o.names == Names::english && o.format != Format::records && !o.mqtt.enabled) {
        error = "--names belongs to --format records and --mqtt";
        return false;
    }
    return check_run_combination(o, error);
}

bool parse_one(int id, const std::string& arg, Options& o, std::string& error)
{
    long long v = 0;
    switch (id) {
    case o_plugin: o.plugin = arg; return true;
    case o_simulate: o.line = Line::simulate; return true;
    case o_tcp:
        if (!host_and_port(arg, 1, o.host, o.port)) {
            error = "--tcp wants HOST:PORT, not \"" + arg + "\"";
            return false;
        }
        o.line = Line::tcp;
        return true;
    case o_csv_separator:
        if (arg != "," && arg != ";" && arg != "\t" && arg != "tab") {
            error = "--csv-separator wants , ; or tab, not \"" + arg + "\"";
            return false;
        }
        o.csv.separator = arg == "tab" ? '\t' : arg[0];
        o.csv_given = true;
        return true;
    case o_decimal_comma:
        o.csv.decimal_comma = true;
        o.csv_given = true;
        return true;
    case o_csv_time:
        if (arg != "iso" && arg != "sheet") {
            error = "--csv-time wants iso or sheet, not \"" + arg + "\"";
            return false;
        }
        o.csv.sheet_time = arg == "sheet";
        o.csv_given = true;
        return true;
    case o_metrics:
        if (!host_and_port(arg, 0, o.metrics_host, o.metrics_port)) {
            error = "--metrics wants HOST:PORT, not \"" + arg + "\"";
            return false;
        }
        o.metrics = true;
        return true;
    case o_rtu:
        o.line = Line::rtu;
        o.device = arg;
        return true;
    case o_baud:
    case o_parity:
    case o_slave: return parse_line_list(id, arg, o, error);
    case o_timeout:
        o.timeout_given = true;
        return number("timeout-ms", arg, 1, 60000, v, error) && (o.timeout_ms = static_cast<int>(v), true);
    case o_retries: return number("retries", arg, 0, 10, v, error) && (o.retries = static_cast<int>(v), true);
    case o_scan: o.scan = true; return true;
    case o_registers: o.registers.push_back(arg); return true;
    case o_config: o.config = arg; return true;
    case o_data_id: return number("data-id", arg, 0, 4294967295LL, v, error) && (o.data_id = static_cast<unsigned>(v), true);
    case o_rounds: return number("rounds", arg, 0, 1000000000LL, v, error) && (o.rounds = v, true);
    case o_interval: {
        char* end = nullptr;
        const double d = std::strtod(arg.c_str(), &end);
        if (arg.empty() || end == nullptr || *end != '\0' || !std::isfinite(d) || d < 0 || d > 86400) {
            error = "--interval wants seconds from 0 to 86400, not \"" + arg + "\"";
            return false;
        }
        o.interval = d;
        return true;
    }
    case o_write: return parse_write(arg, o, error);
    case o_state_dir: o.state_dir = arg; return true;
    case o_format: return parse_format(arg, o.format, error);
    case o_names:
        if (arg == "keys" || arg == "en") {
            o.names = arg == "en" ? Names::english : Names::keys;
            return true;
        }
        error = "--names wants keys or en, not \"" + arg + "\"";
        return false;
    case o_log: o.log = arg; return true;
    case o_trace: o.trace = true; return true;
    case o_summary: o.summary = true; return true;
    case o_help: o.help = true; return true;
    case o_list_values: o.list_values = true; return true;
    case o_version: o.version = true; return true;
    default: error = "unknown option"; return false;
    }
}

// An argument as an error line shows it: up to its "=", so that a value
// given to a mistyped option (a password, say) is not repeated.
std::string option_word(const char* arg)
{
    const std::string text = arg;
    return text.compare(0, 2, "--") == 0 ? text.substr(0, text.find('=')) : text;
}

// A scan tries every combination of the lists; its defaults are the usual
// settings of meters, and a short time-out, since most combinations stay
// silent.
bool check_scan(Options& o, std::string& error)
{
    if (o.line == Line::simulate) {
        error = "--scan wants --rtu DEVICE or --tcp HOST:PORT";
        return false;
    }
    if (o.write) {
        error = "--scan does not write; leave out --write";
        return false;
    }
    if (o.mqtt.enabled) {
        error = "--scan publishes nothing; leave out --mqtt";
        return false;
    }
    if (o.bauds.empty())
        o.bauds = {2400, 4800, 9600, 19200};
    if (o.parities.empty())
        o.parities = {'N', 'E', 'O'};
    if (!o.slaves_given) {
        o.slaves.clear();
        for (int id = 1; id <= 247; ++id)
            o.slaves.push_back(id);
    }
    if (!o.timeout_given)
        o.timeout_ms = 100;
    return true;
}

bool check_one_line_setting(const Options& o, std::string& error)
{
    const char* listed = o.bauds.size() > 1 ? "--baud" : o.parities.size() > 1 ? "--parity" : nullptr;
    if (listed != nullptr) {
        error = std::string(listed) + " takes one setting; lists are for --scan";
        return false;
    }
    return true;
}

// The runner's options, those of the commissioning check and those of the
// MQTT gateway in one table.
std::vector<option> all_options()
{
    std::vector<option> table(std::begin(kOptions), std::end(kOptions) - 1);
    table.insert(table.end(), kCheckOptions, kCheckOptions + kCheckOptionCount);
    table.insert(table.end(), kMqttOptions, kMqttOptions + kMqttOptionCount);
    table.push_back(option{nullptr, 0, nullptr, 0});
    return table;
}

} // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error)
{
    int lines = 0;
    bool serial_settings = false;
    bool rounds_given = false;
    const std::vector<option> table = all_options();
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = 0;
        const int id = getopt_long(argc, argv, "h", table.data(), &index);
        if (id == -1)
            break;
        if (id == '?' || id == ':') {
            error = "unknown option or missing value: " + option_word(argv[optind - 1]);
            return false;
        }
        if (is_mqtt_option(id)) {
            if (!parse_mqtt_option(id, optarg, o.mqtt, error))
                return false;
            continue;
        }
        if (is_check_option(id)) {
            if (!parse_check_option(id, optarg, o.check, error))
                return false;
            continue;
        }
        const int option_id = id == 'h' ? o_help : id;
        rounds_given = rounds_given || option_id == o_rounds;
        lines += option_id == o_simulate || option_id == o_tcp || option_id == o_rtu;
        serial_settings = serial_settings || option_id == o_baud || option_id == o_parity;
        if (!parse_one(option_id, optarg != nullptr ? optarg : "", o, error))
            return false;
    }
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    if (lines > 1) {
        error = "choose one of --simulate, --tcp and --rtu";
        return false;
    }
    if (serial_settings && o.line != Line::rtu) {
        error = "--baud and --parity belong to --rtu";
        return false;
    }
    if (!o.registers.empty() && o.line != Line::simulate) {
        error = "--registers sets up the simulated meter; a real meter has its own";
        return false;
    }
    if (o.check.enabled && !rounds_given)
        o.rounds = kCheckRounds;
    if (!finish_mqtt_options(o.mqtt, error) || !check_combination(o, error))
        return false;
    return o.scan ? check_scan(o, error) : check_one_line_setting(o, error);
}

Format chosen_format(const Options& o, bool terminal)
{
    if (o.format != Format::automatic)
        return o.format;
    // A check is read by a person, whether on a terminal or from a file.
    if (terminal || o.check.enabled)
        return Format::table;
    return o.slaves.size() > 1 ? Format::records : Format::json;
}

void print_usage(std::FILE* to)
{
    std::fputs(
        "usage: meterhost [options]\n"
        "Loads the meter plug-in, creates one device per meter and polls the meters\n"
        "on one line in turn.\n"
        "\n"
        "Meter line (one of):\n"
        "  --simulate             meters simulated inside the process (default)\n"
        "  --tcp HOST:PORT        Modbus TCP, meters behind a gateway\n"
        "  --rtu DEVICE           Modbus RTU on a serial line, 8 data bits, 1 stop bit\n"
        "    --baud N             line speed (default: the device's, 9600)\n"
        "    --parity N|E|O       parity (default N)\n"
        "  --slave LIST           the meters' slave addresses / unit ids, 1 to 247:\n"
        "                         one id, or a list such as 1,2,7 or 1-4 (default 1)\n"
        "  --timeout-ms N         time from a request to its reply's last byte (default\n"
        "                         1000; a scan: 100); also bounds a TCP connect\n"
        "  --retries N            send a request again up to N times (0 to 10) when it\n"
        "                         timed out or its reply failed its check (default 0)\n"
        "  --registers FILE       the simulated meters' registers, JSON {\"141\": 1, ...};\n"
        "                         given again, round N reads the N-th file\n"
        "\n"
        "Finding a meter:\n"
        "  --scan                 with --rtu or --tcp: read (141,2) at every combination\n"
        "                         of --baud LIST, --parity LIST and --slave LIST (ids and\n"
        "                         ranges, 1,2,7 or 1-4) and print each meter that\n"
        "                         answers; defaults 2400,4800,9600,19200, N,E,O and\n"
        "                         1-247; exit 0 if one answered, 1 if none\n"
        "\n"
        "Device:\n"
        "  --plugin PATH          the plug-in (default: mirnakpx48.so beside meterhost\n"
        "                         or in its installed library folder)\n"
        "  --config FILE          the devices' configuration, JSON (default {})\n"
        "  --data-id N            the first meter's data id (default 1); the next\n"
        "                         meters get N+1, N+2, ... in the order of --slave\n"
        "\n"
        "Polling:\n"
        "  --rounds N             rounds to poll, 0 until interrupted (default 1);\n"
        "                         a round polls every meter once, in turn\n"
        "  --interval SECONDS     time between the starts of rounds (default 1)\n"
        "  --write ADDR=V         after the rounds write one register, or\n"
        "  --write ADDR=V1,V2,... several from ADDR on; reports confirmed, not\n"
        "                         confirmed or no reply; exit 0 only if confirmed;\n"
        "                         one meter and --rounds N only\n"
        "  --state-dir DIR        keep the host's cache and history in DIR (DIR/ID/\n"
        "                         for each of several meters); restore the last\n"
        "                         values from it at start\n"
        "\n"
        "Output (standard output carries the values only):\n"
        "  --format FORMAT        json: the device's values, one line per round\n"
        "                         (one meter only); records: one JSON object per\n"
        "                         meter and round; csv: a header of English names,\n"
        "                         one row per meter and round; table: for a person\n"
        "                         (default on a terminal; else json for one meter,\n"
        "                         records for several)\n"
        "  --csv-separator SEP    csv: the separator, one of , ; tab (default ,)\n"
        "  --decimal-comma        csv: numbers with a decimal comma (with ; or tab)\n"
        "  --csv-time iso|sheet   csv: the time as ISO 8601 with its offset (default)\n"
        "                         or local, 2026-12-18 14:20:01, read as a date\n"
        "  --names keys|en        records and the MQTT states: the values under the\n"
        "                         device's keys (default) or their English names\n"
        "  --log FILE             the plug-in's log lines go to FILE, or with -\n"
        "                         to standard error (default: not kept)\n"
        "  --trace                every frame on standard error, and the summary\n"
        "  --summary              at exit every meter's rounds, round times and\n"
        "                         reads (default: one line for the whole run)\n"
        "  --list-values          the device's values, one line each: key, English\n"
        "                         name, unit and meaning, separated by tabs\n"
        "  --version              meterhost's version\n"
        "  --help                 this text\n"
        "\n",
        to);
    print_check_usage(to);
    std::fputs("\n", to);
    print_mqtt_usage(to);
    std::fputs(
        "\n"
        "Prometheus (off unless given):\n"
        "  --metrics HOST:PORT    serve /metrics at HOST:PORT only (port 0: a free\n"
        "                         one, said on standard error): every meter's\n"
        "                         values and health, read-only\n"
        "\n"
        "Exit status: 0 every round of every meter completed (and the write was\n"
        "confirmed), 1 a failure (named on standard error), 2 a bad argument,\n"
        "130 a signal ended the run before its --rounds N (or the write) were done.\n"
        "Under --check: 0 no check failed, 1 one did, 2 a bad argument.\n",
        to);
}

} // namespace meterhost
