/*
 * Turns meterhost's command line, with an options file merged in, into one Options, or stops at
 * the first problem with a one-line reason. parse_options works in stages: it reads the command
 * line, puts what remains of the options file in front, applies each option by itself, then judges
 * the whole in check_all. Rules between options wait for that last stage, so their order on the
 * command line does not matter to them. Runner options are parsed here; MQTT and check options go
 * to their own parsers by group.
 */
#include "tools/meterhost/cli/options.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "modbus/protocol.h"
#include "tools/common/baud_arg.h"
#include "tools/common/command_line.h"
#include "tools/common/host_port.h"
#include "tools/common/id_list.h"
#include "tools/common/named_choice.h"
#include "tools/common/number_arg.h"
#include "tools/jsonfile/json_file.h"
#include "tools/meterhost/cli/option_table.h"

namespace meterhost {

namespace {

// An options file holds a few dozen lines; anything much longer is not one.
constexpr std::size_t kMaxOptionsFileBytes = 64 * 1024;

// The options of the file at `path`: a regular file, opened without waiting
// on it (a FIFO), of at most kMaxOptionsFileBytes.
bool read_options_file(const std::string& path, std::vector<tools::GivenOption>& out, std::string& error)
{
    std::string text;
    try {
        text = jsonfile::read_text_file(path, kMaxOptionsFileBytes, "64 KiB", "an options file");
    } catch (const jsonfile::FileError& e) {
        error = e.what();
        return false;
    }
    if (!tools::read_options_text(path, text, kOptionTable, out, error))
        return false;
    // with_options_file looks for --options on the command line alone, so one left in here would
    // reach parse_one and come out as "unknown option".
    for (const tools::GivenOption& g : out)
        if (g.id() == o_options) {
            error = g.located("--options cannot be given in an options file");
            return false;
        }
    return true;
}

// The port of a Modbus TCP gateway unless --tcp names another.
const char kModbusTcpPort[] = "502";

// Callers chain the assignment behind this with && and a comma, so a field is written only once
// the number has passed. The ranges they give fit the fields, which keeps the narrowing casts
// exact.
bool number(const char* name, const std::string& text, long long lo, long long hi, long long& out,
            std::string& error)
{
    return tools::parse_option_number(name, text, lo, hi, out, error);
}

// The line settings and slaves a scan tries; a run that polls takes the
// first (and only) of each.
bool parse_line_list(int id, const std::string& arg, Options& o, std::string& error)
{
    switch (id) {
    case o_baud:
        // Runs the assignment only after a good parse: --baud 2400,9600 gives bauds {2400, 9600}
        // and baud 2400. The whole list is kept because --scan may still follow.
        return tools::parse_baud_list(arg, o.bauds, error) && (o.baud = o.bauds.front(), true);
    case o_parity:
        if (tools::parse_parity_list(arg, o.parities))
            return o.parity = o.parities.front(), true;
        error = "--parity wants N, E or O (a scan: several, e.g. N,E), not \"" + arg + "\"";
        return false;
    // The remaining id is --slave; slaves_given lets check_scan tell a given list from the default
    // {1}.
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
    // Set first so that each early return carries it. A successful return leaves it filled in too,
    // so error means something only together with false.
    error = "--write wants ADDR=VALUE or ADDR=VALUE1,VALUE2,... (decimal, 0 to 65535), not \"" + text + "\"";
    const std::size_t eq = text.find('=');
    long long v = 0;
    if (eq == std::string::npos || !tools::parse_number(text.substr(0, eq), 0, 65535, v))
        return false;
    o.write_address = static_cast<int>(v);
    o.write_values.clear();
    for (const std::string& item : tools::split_list(text.substr(eq + 1))) {
        if (!tools::parse_number(item, 0, 65535, v))
            return false;
        o.write_values.push_back(static_cast<std::uint16_t>(v));
    }
    // The sum is one past the last register written: 65535=7 gives 65536 and passes, 65535=7,8
    // gives 65537 and is refused.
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
    // Format::automatic is not in the list, so it cannot be asked for by name and stays only while
    // --format is absent.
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
    // check_all has already filled in kCheckRounds if --rounds was absent, so a 0 here comes from
    // --rounds 0. Each branch only picks the reason; they share the return false at the end.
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
    // Judges the slaves as given: check_scan fills in its own ids later, so a plain --scan does
    // not count as several meters here.
    const bool several = o.slaves.size() > 1;
    // The last meter's id is data_id + size - 1, computed in a wider type because it can pass the
    // limit: 4294967295 with two slaves gives 4294967296 and is refused, with one slave it passes.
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
    if (o.write && several) {
        error = "--write writes one meter: give one --slave";
        return false;
    }
    // csv_given records that one of these options appeared, whatever its value; comparing the
    // style with its defaults would miss an option that repeats a default.
    if (o.csv_given && o.format != Format::csv) {
        error = "--csv-separator, --decimal-comma and --csv-time belong to --format csv";
        return false;
    }
    if (o.csv.decimal_comma && o.csv.separator == ',') {
        error = "--decimal-comma needs --csv-separator ; or tab: the comma separates the cells";
        return false;
    }
    // The format is not settled yet, so without --mqtt, --names en needs --format records spelled
    // out, even where several meters would make records the automatic choice.
    if (o.names == Names::english && o.format != Format::records && !o.mqtt.enabled) {
        error = "--names belongs to --format records and --mqtt";
        return false;
    }
    return check_run_combination(o, error);
}

// --format csv for a spreadsheet of another locale.
bool parse_csv_style(int id, const std::string& arg, Options& o, std::string& error)
{
    o.csv_given = true;
    switch (id) {
    case o_csv_separator:
        if (arg != "," && arg != ";" && arg != "\t" && arg != "tab") {
            error = "--csv-separator wants , ; or tab, not \"" + arg + "\"";
            return false;
        }
        o.csv.separator = arg == "tab" ? '\t' : arg[0];
        return true;
    case o_decimal_comma: o.csv.decimal_comma = true; return true;
    default:
        if (arg != "iso" && arg != "sheet") {
            error = "--csv-time wants iso or sheet, not \"" + arg + "\"";
            return false;
        }
        o.csv.sheet_time = arg == "sheet";
        return true;
    }
}

// --metrics HOST:PORT: the address to listen on, any port from 0 (a free one).
bool parse_metrics(const std::string& arg, Options& o, std::string& error)
{
    // The 0 lowers the least port accepted. An empty port means HOST alone was given; that is
    // refused, since there is no default port here as --tcp has.
    if (!tools::split_host_port(arg, o.metrics_host, o.metrics_port, 0) || o.metrics_port.empty()) {
        error = "--metrics wants HOST:PORT, not \"" + arg + "\"";
        return false;
    }
    o.metrics = true;
    return true;
}

// Stores one runner option. A repeated option overwrites the earlier value, except --registers,
// whose files add up in the order given.
bool parse_one(int id, const std::string& arg, Options& o, std::string& error)
{
    long long v = 0;
    switch (id) {
    case o_plugin: o.plugin = arg; return true;
    case o_simulate: o.line = Line::simulate; return true;
    case o_tcp:
        if (!tools::split_host_port(arg, o.host, o.port)) {
            error = "--tcp wants HOST or HOST:PORT (port 1 to 65535, default 502), not \"" + arg + "\"";
            return false;
        }
        o.line = Line::tcp;
        if (o.port.empty())
            o.port = kModbusTcpPort;
        return true;
    case o_rtu:
        o.line = Line::rtu;
        o.device = arg;
        return true;
    case o_baud:
    case o_parity:
    case o_slave: return parse_line_list(id, arg, o, error);
    case o_stopbits: return tools::parse_stop_bits(arg, o.stop_bits, error);
    case o_timeout:
        o.timeout_given = true;
        return number("timeout-ms", arg, 1, 60000, v, error) && (o.timeout_ms = static_cast<int>(v), true);
    case o_retries: return number("retries", arg, 0, 10, v, error) && (o.retries = static_cast<int>(v), true);
    case o_scan: o.scan = true; return true;
    case o_registers: o.registers.push_back(arg); return true;
    case o_config: o.config = arg; return true;
    case o_data_id:
        return number("data-id", arg, 0, 4294967295LL, v, error) && (o.data_id = static_cast<unsigned>(v), true);
    case o_rounds: return number("rounds", arg, 0, 1000000000LL, v, error) && (o.rounds = v, true);
    case o_interval: {
        char* end = nullptr;
        const double d = std::strtod(arg.c_str(), &end);
        // For an empty text strtod stops at the terminator and returns 0, so it needs its own
        // test. *end catches trailing text such as 5s, and isfinite catches nan, for which both
        // range comparisons are false.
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
    case o_csv_separator:
    case o_decimal_comma:
    case o_csv_time: return parse_csv_style(id, arg, o, error);
    case o_log: o.log = arg; return true;
    case o_trace: o.trace = true; return true;
    case o_summary: o.summary = true; return true;
    case o_metrics: return parse_metrics(arg, o, error);
    case o_help: o.help = true; return true;
    case o_list_values: o.list_values = true; return true;
    case o_version: o.version = true; return true;
    default: error = "unknown option"; return false;
    }
}

// A scan tries every combination of the lists; its defaults are the usual
// settings of meters, and a short time-out, since most combinations stay
// silent.
bool check_scan(Options& o, std::string& error)
{
    // The line starts as simulate, so this also refuses a --scan that names no line at all.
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
    if (o.metrics) {
        error = "--scan serves no metrics; leave out --metrics";
        return false;
    }
    if (o.bauds.empty())
        o.bauds = {2400, 4800, 9600, 19200};
    if (o.parities.empty())
        o.parities = {'N', 'E', 'O'};
    if (!o.slaves_given) {
        // The list starts as {1}; without the clear, slave 1 would be tried twice.
        o.slaves.clear();
        for (int id = 1; id <= 247; ++id)
            o.slaves.push_back(id);
    }
    // With all the defaults that is 4 bauds x 3 parities x 247 slaves = 2964 combinations: about 5
    // minutes of silence at 100 ms, against some 49 at the usual 1000 ms.
    if (!o.timeout_given)
        o.timeout_ms = 100;
    return true;
}

// For a run that polls. An option that was not given leaves its list empty and passes. Several
// slaves are not refused, as they are the meters polled in turn.
bool check_one_line_setting(const Options& o, std::string& error)
{
    const char* listed = o.bauds.size() > 1 ? "--baud" : o.parities.size() > 1 ? "--parity" : nullptr;
    if (listed != nullptr) {
        error = std::string(listed) + " takes one setting; lists are for --scan";
        return false;
    }
    return true;
}

// Looks at what was given, because Options cannot tell --rounds 1 from no --rounds at all.
bool any_given(const std::vector<tools::GivenOption>& given, std::initializer_list<int> ids)
{
    for (const tools::GivenOption& g : given)
        for (int id : ids)
            if (g.id() == id)
                return true;
    return false;
}

// Counts occurrences, not distinct ids: an option that is in the list twice counts as two.
int count_given(const std::vector<tools::GivenOption>& given, std::initializer_list<int> ids)
{
    int n = 0;
    for (const tools::GivenOption& g : given)
        for (int id : ids)
            n += g.id() == id;
    return n;
}

// Options that choose one thing together: an option given on the command
// line drops the options file's of its slot.
int slot(int id) { return id == o_tcp || id == o_rtu ? o_simulate : id; }

// The options of --options FILE, if given, followed by the command line's
// own; false with the reason (the file and line for one of its options).
bool with_options_file(const std::vector<tools::GivenOption>& command, std::vector<tools::GivenOption>& given,
                       std::string& error)
{
    std::vector<tools::GivenOption> own;
    std::string path;
    for (const tools::GivenOption& g : command) {
        if (g.id() != o_options) {
            own.push_back(g);
        } else if (path.empty()) {
            path = g.value;
        } else {
            error = "--options is given once";
            return false;
        }
    }
    std::vector<tools::GivenOption> file;
    if (!path.empty() && !read_options_file(path, file, error))
        return false;
    // The three line choices share a slot, so --rtu on the command line drops a --tcp from the
    // file instead of clashing with it in check_all. A --baud from the file has its own slot and
    // stays, so check_all refuses it if the command line picks --tcp.
    given = tools::command_line_wins(file, own, slot);
    return true;
}

// Which of meterhost's option groups an option belongs to.
enum class OptionGroup { runner, check, mqtt };

// Decides which parser apply calls and what parse_mqtt_options accepts. An id without a case
// counts as a runner option, so a new MQTT or check option has to be listed here, or parse_one
// gets it and reports it as unknown.
OptionGroup group_of(int id)
{
    switch (id) {
    case o_check:
    case o_export:
    case o_expect_pt:
    case o_expect_ct:
    case o_record:
    case o_by: return OptionGroup::check;
    case o_mqtt:
    case o_mqtt_topic:
    case o_mqtt_discovery:
    case o_mqtt_user:
    case o_mqtt_password_file:
    case o_mqtt_password:
    case o_mqtt_cafile:
    case o_mqtt_insecure:
    case o_mqtt_writes:
    case o_mqtt_writable:
    case o_mqtt_remove:
    case o_mqtt_per_entity: return OptionGroup::mqtt;
    default: return OptionGroup::runner;
    }
}

// One option into the options; false with the reason.
bool apply(const tools::GivenOption& g, Options& o, std::string& error)
{
    switch (group_of(g.id())) {
    // Null tells the MQTT parser that no value was given, as distinct from an empty one; the check
    // parser gets a text either way.
    case OptionGroup::mqtt: return parse_mqtt_option(g.id(), g.has_value ? g.value.c_str() : nullptr, o.mqtt, error);
    case OptionGroup::check: return parse_check_option(g.id(), g.value.c_str(), o.check, error);
    case OptionGroup::runner: break;
    }
    return parse_one(g.id(), g.value, o, error);
}

// What the options say together, once all are read.
bool check_all(const std::vector<tools::GivenOption>& given, Options& o, std::string& error)
{
    // Catches what is left after the merge, such as --tcp and --rtu both on the command line.
    // parse_one lets the last of them set o.line, so o alone would not show the clash.
    if (count_given(given, {o_simulate, o_tcp, o_rtu}) > 1) {
        error = "choose one of --simulate, --tcp and --rtu";
        return false;
    }
    if (any_given(given, {o_baud, o_parity, o_stopbits}) && o.line != Line::rtu) {
        error = "--baud, --parity and --stopbits belong to --rtu";
        return false;
    }
    if (!o.registers.empty() && o.line != Line::simulate) {
        error = "--registers sets up the simulated meter; a real meter has its own";
        return false;
    }
    // Comes before check_combination, which tests the rounds. An explicit --rounds is kept, 0
    // included, and then refused there.
    if (o.check.enabled && !any_given(given, {o_rounds}))
        o.rounds = kCheckRounds;
    if (!finish_mqtt_options(o.mqtt, error) || !check_combination(o, error))
        return false;
    // Comes last because check_scan fills in lists: with 247 slaves in place, check_combination
    // would see several meters and refuse --format json.
    return o.scan ? check_scan(o, error) : check_one_line_setting(o, error);
}

} // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error)
{
    std::vector<tools::GivenOption> command;
    if (!tools::read_command_line(argc, argv, kOptionTable, command, error))
        return false;
    std::vector<tools::GivenOption> given;
    if (!with_options_file(command, given, error))
        return false;
    // Nothing is reset first, so o must arrive with its defaults, and after a false it may hold
    // part of the options.
    for (const tools::GivenOption& g : given)
        if (!apply(g, o, error)) {
            // Adds where the option was given to its parser's reason. The reasons of check_all go
            // out without a place, as they concern the options together.
            error = g.located(error);
            return false;
        }
    return check_all(given, o, error);
}

// Here --options is refused like the other runner options, so no options file is read. The
// accepted ones go through the same parser and closing check as in parse_options.
bool parse_mqtt_options(int argc, char** argv, MqttOptions& mqtt, std::string& error)
{
    std::vector<tools::GivenOption> given;
    if (!tools::read_command_line(argc, argv, kOptionTable, given, error))
        return false;
    for (const tools::GivenOption& g : given) {
        if (group_of(g.id()) != OptionGroup::mqtt) {
            error = tools::option_label(*g.row) + " is not an MQTT option";
            return false;
        }
        if (!parse_mqtt_option(g.id(), g.has_value ? g.value.c_str() : nullptr, mqtt, error))
            return false;
    }
    return finish_mqtt_options(mqtt, error);
}

// An explicit --format wins. Otherwise, with output to a pipe and no --check, three slaves give
// records and one gives json.
Format chosen_format(const Options& o, bool terminal)
{
    if (o.format != Format::automatic)
        return o.format;
    // A check is read by a person, whether on a terminal or from a file.
    if (terminal || o.check.enabled)
        return Format::table;
    return o.slaves.size() > 1 ? Format::records : Format::json;
}

} // namespace meterhost
