/*
 * Holds the command line of meterhost as data and prints the usage from it. The rows in kRows tie
 * each option number to its name, its argument and its help; kOptionTable is built from them and
 * is what option_usage takes to write the list. print_usage puts the introduction before that list
 * and the exit status after it. The rows only describe: storing and judging a value is left to
 * option parsers such as parse_check_option and parse_mqtt_option, which get the same numbers.
 */
#include "tools/meterhost/cli/option_table.h"

#include <string>

#include "tools/common/usage_text.h"
#include "tools/meterhost/cli/options.h"

namespace meterhost {

namespace {

using tools::Argument;
using tools::OptionRow;

// A short name, so that a row stays readable as a line of a table. An option with none takes no
// value on the command line; headings carry it only to fill the field.
constexpr Argument none = Argument::none;
// An option whose value may be left out has Argument::optional in its row instead:
// --mqtt-discovery does so, and parse_mqtt_option then gets null and keeps the default prefix.
constexpr Argument value = Argument::required;

// A row gives the option's number, long name, short letter (0 for none), kind of argument,
// placeholder for the value, and help text, in which a line feed starts a new line. A row with
// number 0 and no name is a heading for the rows after it; 0 is free because OptionId starts at 1.
// Null as help keeps an option out of the usage. The defaults in the texts are typed in, not
// computed: 3 rounds repeats kCheckRounds, and 1883, 8883 and homeassistant repeat MqttOptions, so
// a change there has to be made here too.
const OptionRow kRows[] = {
    {0, nullptr, 0, none, "", "Meter line (one of):"},
    {o_simulate, "simulate", 0, none, "", "meters simulated inside the process (default)"},
    {o_tcp, "tcp", 0, value, "HOST[:PORT]", "Modbus TCP, meters behind a gateway (port 502)"},
    {o_rtu, "rtu", 0, value, "DEVICE", "Modbus RTU on a serial line, 8 data bits"},
    {o_baud, "baud", 0, value, "N", "with --rtu: line speed (default: the device's, 9600)"},
    {o_parity, "parity", 0, value, "N|E|O", "with --rtu: parity (default N)"},
    {o_stopbits, "stopbits", 0, value, "1|2",
     "with --rtu: stop bits (default 1; Modbus asks for 2\nwhen there is no parity, and many meters are set so)"},
    {o_slave, "slave", 0, value, "LIST",
     "the meters' slave addresses / unit ids, 1 to 247:\none id, or a list such as 1,2,7 or 1-4 (default 1)"},
    {o_timeout, "timeout-ms", 0, value, "N",
     "time from a request to its reply's last byte (default\n1000; a scan: 100); also bounds a TCP connect"},
    {o_retries, "retries", 0, value, "N",
     "send a request again up to N times (0 to 10) when it\ntimed out or its reply failed its check (default 0)"},
    {o_registers, "registers", 0, value, "FILE",
     "the simulated meters' registers, JSON {\"141\": 1, ...};\ngiven again, round N reads the N-th file"},

    {0, nullptr, 0, none, "", "Finding a meter:"},
    {o_scan, "scan", 0, none, "",
     "with --rtu or --tcp: read (141,2) at every combination\nof --baud LIST, --parity LIST and --slave LIST (ids and\n"
     "ranges, 1,2,7 or 1-4) and print each meter that\nanswers; defaults 2400,4800,9600,19200, N,E,O and\n"
     "1-247; exit 0 if one answered, 1 if none"},

    {0, nullptr, 0, none, "", "Device:"},
    {o_plugin, "plugin", 0, value, "PATH",
     "the plug-in (default: mirnakpx48.so beside meterhost\nor in its installed library folder)"},
    {o_config, "config", 0, value, "FILE", "the devices' configuration, JSON (default {})"},
    {o_data_id, "data-id", 0, value, "N",
     "the first meter's data id (default 1); the next\nmeters get N+1, N+2, ... in the order of --slave"},

    {0, nullptr, 0, none, "", "Polling:"},
    {o_rounds, "rounds", 0, value, "N",
     "rounds to poll, 0 until interrupted (default 1);\na round polls every meter once, in turn"},
    {o_interval, "interval", 0, value, "SECONDS", "time between the starts of rounds (default 1)"},
    {o_write, "write", 0, value, "ADDR=V[,V...]",
     "after the rounds write one register, or several\nfrom ADDR on; reports confirmed, not confirmed or\n"
     "no reply; exit 0 only if confirmed; one meter and\n--rounds N only"},
    {o_state_dir, "state-dir", 0, value, "DIR",
     "keep the host's cache and history in DIR (DIR/ID/\nfor each of several meters); restore the last\n"
     "values from it at start"},

    {0, nullptr, 0, none, "", "Output (standard output carries the values only):"},
    {o_format, "format", 0, value, "FORMAT",
     "json: the device's values, one line per round\n(one meter only); records: one JSON object per\n"
     "meter and round; csv: a header of English names,\none row per meter and round; table: for a person\n"
     "(default on a terminal; else json for one meter,\nrecords for several)"},
    {o_csv_separator, "csv-separator", 0, value, "SEP", "csv: the separator, one of , ; tab (default ,)"},
    {o_decimal_comma, "decimal-comma", 0, none, "", "csv: numbers with a decimal comma (with ; or tab)"},
    {o_csv_time, "csv-time", 0, value, "iso|sheet",
     "csv: the time as ISO 8601 with its offset (default)\nor local, 2026-12-18 14:20:01, read as a date"},
    {o_names, "names", 0, value, "keys|en",
     "records and the MQTT states: the values under the\ndevice's keys (default) or their English names"},
    {o_log, "log", 0, value, "FILE",
     "the plug-in's log lines go to FILE, or with -\nto standard error (default: not kept)"},
    {o_trace, "trace", 0, none, "", "every frame on standard error, and the summary"},
    {o_summary, "summary", 0, none, "",
     "at exit every meter's rounds, round times and\nreads (default: one line for the whole run)"},
    {o_list_values, "list-values", 0, none, "",
     "the device's values, one line each: key, English\nname, unit and meaning, separated by tabs"},
    {o_version, "version", 'V', none, "", "meterhost's version"},
    {o_help, "help", 'h', none, "", "this text"},

    {0, nullptr, 0, none, "", "Options file:"},
    {o_options, "options", 0, value, "FILE",
     "read options from FILE first: one per line as on the\ncommand line (--rounds 0), # starts a comment line;\n"
     "options on the command line come after it and win"},

    {0, nullptr, 0, none, "", "Commissioning check (instead of showing values):"},
    {o_check, "check", 0, none, "",
     "judge the installation of every meter from its\nrounds (--rounds default 3): a table of checks and\n"
     "a verdict each, or --format records; exit 0 when no\ncheck failed, 1 when one did"},
    {o_export, "export", 0, none, "", "the site feeds the grid: negative powers expected"},
    {o_expect_pt, "expect-pt", 0, value, "N", "the voltage transformer ratio the site needs"},
    {o_expect_ct, "expect-ct", 0, value, "N", "the current transformer ratio the site needs"},
    {o_record, "record", 0, value, "FILE",
     "also write each meter's check to FILE, sealed with\nits SHA-256 (several meters: FILE with .slave-N\n"
     "before its extension, one file each)"},
    {o_by, "by", 0, value, "NAME", "the technician signing the record (with --record)"},

    {0, nullptr, 0, none, "", "MQTT (each meter's values to a broker after every round):"},
    {o_mqtt, "mqtt", 0, value, "HOST[:PORT]", "the broker (port 1883, 8883 with TLS)"},
    {o_mqtt_topic, "mqtt-topic", 0, value, "PREFIX",
     "topic prefix, the gateway's identity (default\nmirnakpx48/<host name>/<line>): PREFIX/status,\n"
     "PREFIX/<slave>/state, .../availability"},
    {o_mqtt_discovery, "mqtt-discovery", 0, Argument::optional, "PREFIX",
     "announce every value for Home Assistant's\nMQTT discovery (prefix default homeassistant)"},
    {o_mqtt_user, "mqtt-user", 0, value, "NAME",
     "user name; the password comes from --mqtt-password-file\nor the environment variable MQTT_PASSWORD"},
    {o_mqtt_password_file, "mqtt-password-file", 0, value, "FILE",
     "the password on its first line (never on the\ncommand line)"},
    // Taken only to be refused, and not in the usage: its value is never
    // shown.
    {o_mqtt_password, "mqtt-password", 0, value, "PASSWORD", nullptr},
    {o_mqtt_cafile, "mqtt-cafile", 0, value, "FILE", "TLS, the broker's certificate checked against FILE"},
    {o_mqtt_insecure, "mqtt-insecure", 0, none, "", "TLS without checking the broker's host name"},
    {o_mqtt_writes, "mqtt-writes", 0, none, "", "carry out writes asked for on PREFIX/<slave>/write,"},
    {o_mqtt_writable, "mqtt-writable", 0, value, "LIST", "to these registers only: ADDR[-ADDR],..."},
    {o_mqtt_per_entity, "mqtt-discovery-per-entity", 0, none, "",
     "one config per value, for Home Assistant before\n2024.11 (default: one per meter, its values as\ncomponents)"},
    {o_mqtt_remove, "mqtt-remove", 0, none, "",
     "poll nothing: take every meter this identity\nannounced off the broker (configs, states), exit"},

    {0, nullptr, 0, none, "", "Prometheus (off unless given):"},
    {o_metrics, "metrics", 0, value, "HOST:PORT",
     "serve /metrics at HOST:PORT only (port 0: a free\none, said on standard error): every meter's\n"
     "values and health, read-only"},
};

// Ends with an empty line, which sets the first heading of the list apart from it.
const char kIntro[] =
    "usage: meterhost [options]\n"
    "Loads the meter plug-in, creates one device per meter and polls the meters\n"
    "on one line in turn.\n"
    "\n";

// Starts with an empty line to stand apart from the last option. The meaning of a status depends
// on the mode: 1 is a failure in a polling run, a failed check under --check and no meter found
// under --scan. The rows for --scan, --write and --check state exit codes of their own, so a
// change has to be made in both places.
const char kExitStatus[] =
    "\n"
    "Register numbers (--write, --mqtt-writable, --registers, the trace) are\n"
    "0-based PDU addresses, as pymodbus and Home Assistant use them: register 141\n"
    "here is 142 (40142) to a tool that counts from 1, such as mbpoll -r.\n"
    "\n"
    "Exit status: 0 every round of every meter completed (and the write was\n"
    "confirmed), 1 a failure (named on standard error), 2 a bad argument,\n"
    "3 every round completed but the MQTT broker did not take the last\n"
    "messages, 130 a signal ended the run before its --rounds N (or the write)\n"
    "were done.\n"
    "Under --check: 0 no check failed, 1 one did, 2 a bad argument.\n";

} // namespace

// Stands below kRows because the objects of one file are initialised from top to bottom. A const
// object at namespace scope is private to its file unless an earlier declaration says extern, so
// other files can use this one only through such a declaration.
const tools::OptionTable kOptionTable(kRows);

// The caller chooses the stream, so the same text can serve a request for help and a complaint
// about a wrong argument.
void print_usage(std::FILE* to)
{
    // The middle part is a std::string, which makes the additions work; two character arrays
    // cannot be added. The joined temporary lives until fputs returns, so c_str() stays valid.
    // With fputs a percent sign in the text is printed as it is, not read as a format.
    std::fputs((kIntro + tools::option_usage(kOptionTable) + kExitStatus).c_str(), to);
}

} // namespace meterhost
