/*
 * Gathers each meter's values while a run polls, then turns them into check results, shown as a
 * table or a record and, if asked for, written to a record file. take() stores values in one list
 * per meter, and end_rounds() reads those lists, so it must come after the last round. The lists
 * share their index with the list of meters. Both failure flags are only ever set, so one bad
 * meter decides the outcome of the run. The free functions describe the line, once as a command to
 * copy and once as fields of the record.
 */
#include "tools/meterhost/check/check_run.h"

#include <chrono>
#include <unistd.h>

#include "device/line_escape.h"
#include "tools/common/host_port.h"
#include "tools/jsonfile/json_text.h"
#include "tools/meterhost/check/check_table.h"
#include "tools/meterhost/check/installation_check.h"
#include "tools/meterhost/check/record_file.h"
#include "tools/meterhost/cli/note.h"
#include "hostrun/stop_request.h"

namespace meterhost {

namespace {

// "127.0.0.1:502", "[::1]:502".
std::string host_and_port(const Options& o) { return tools::host_port_text(o.host, o.port); }

} // namespace

std::string shell_word(const std::string& word)
{
    static const std::string kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
    // An empty word fails this test and comes out as '' below, so it stays an argument of its own
    // instead of vanishing from the command.
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos)
        return word;
    if (line_escape::has_control(word)) {
        // $'...' reads \n, \xHH and \\ as the log lines write them, so the
        // command stays one line and still names the same bytes.
        std::string out = "$'";
        const auto put = [&out](const char* piece, std::size_t length) { out.append(piece, length); };
        for (char c : word) {
            // Inside $'...' a backslash escapes the quote, so the word need not be closed and
            // reopened as in the plain quoting below.
            if (c == '\'')
                out += "\\'";
            else
                line_escape::put_escaped(c, put);
        }
        return out + "'";
    }
    // Single quotes know no escape, so a quote closes the word, adds \' and opens it again: it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Settings at their default are left out: an RTU run on /dev/ttyUSB0 with 9600 baud, parity E and
// slave 3, all else at its default, gives "meterhost --rtu /dev/ttyUSB0 --baud 9600 --parity E
// --slave 3".
std::string write_command(const Options& o, int slave)
{
    std::string command = "meterhost";
    const auto add = [&command](const char* option, const std::string& value) {
        command += std::string(" ") + option + " " + shell_word(value);
    };
    if (!o.plugin.empty())
        add("--plugin", o.plugin);
    if (!o.config.empty())
        add("--config", o.config);
    switch (o.line) {
    case Line::simulate: break;
    case Line::tcp: add("--tcp", host_and_port(o)); break;
    case Line::rtu:
        add("--rtu", o.device);
        if (o.baud > 0)
            add("--baud", std::to_string(o.baud));
        if (o.parity != 'N')
            add("--parity", std::string(1, o.parity));
        if (o.stop_bits != 1)
            add("--stopbits", std::to_string(o.stop_bits));
        break;
    }
    if (slave != 1)
        add("--slave", std::to_string(slave));
    if (o.timeout_ms != Options().timeout_ms)
        add("--timeout-ms", std::to_string(o.timeout_ms));
    if (o.retries > 0)
        add("--retries", std::to_string(o.retries));
    return command;
}

// The speed comes from the caller because o.baud may be 0 when none was given. Lines other than
// RTU leave the serial fields as LineSettings sets them.
check::LineSettings line_settings(const Options& o, int baud)
{
    check::LineSettings line;
    line.timeout_ms = o.timeout_ms;
    switch (o.line) {
    case Line::simulate: line.kind = "simulated"; break;
    case Line::tcp:
        line.kind = "tcp";
        line.address = host_and_port(o);
        break;
    case Line::rtu:
        line.kind = "rtu";
        line.address = o.device;
        line.baud = baud;
        line.parity = o.parity;
        line.stop_bits = o.stop_bits;
        break;
    }
    return line;
}

CheckRun::CheckRun(const Options& options, const std::vector<std::unique_ptr<PolledMeter>>& meters,
                   const hostrun::Transport& line, StdoutSink& output)
    : options_(options), meters_(meters), line_(line), output_(output), rounds_(meters.size()),
      shows_record_(chosen_format(options, ::isatty(STDOUT_FILENO) != 0) == Format::records)
{
}

bool CheckRun::take(const RoundRecord& record)
{
    if (record.source != Source::meter || !record.completed())
        return true;
    for (std::size_t k = 0; k < meters_.size(); ++k)
        if (meters_[k]->slave() == record.slave)
            rounds_[k].push_back(record.values());
    return true;
}

CheckRun::Meter CheckRun::meter_to_judge(std::size_t k, long long rounds_polled) const
{
    const PolledMeter& meter = *meters_[k];
    // Without a given speed the first meter's is used for all, as they share one line. front()
    // needs at least one meter, which holds because end_rounds() passes only an existing k.
    const int baud = options_.baud > 0 ? options_.baud : meters_.front()->device_baud();
    Meter judged;
    judged.slave = meter.slave();
    // The heading counts rounds polled, the record header in judge() rounds completed: with 5
    // polled and 1 failed, the table says 5 and the record 4.
    judged.heading = "Slave " + std::to_string(meter.slave()) + " at " + line_.describe() + ", data id " +
                     std::to_string(meter.data_id()) + " - check of " + std::to_string(rounds_polled) +
                     (rounds_polled == 1 ? " round" : " rounds");
    judged.line = meter.report().line_figures(options_.timeout_ms);
    judged.settings = line_settings(options_, baud);
    return judged;
}

bool CheckRun::end_rounds(const RoundsEnd& end)
{
    if (end.stopped)
        return true;
    // The stop request is looked at before each meter, so a signal between two meters leaves the
    // rest unjudged.
    for (std::size_t k = 0; k < meters_.size() && !hostrun::stop_requested(); ++k)
        if (!judge(k, meter_to_judge(k, end.rounds_polled)))
            return false;
    return true;
}

bool CheckRun::judge(std::size_t k, const Meter& meter)
{
    check::CheckInput input;
    input.rounds = rounds_[k];
    input.line = meter.line;
    input.exporting = options_.check.exporting;
    input.expect_pt = options_.check.expect_pt;
    input.expect_ct = options_.check.expect_ct;
    input.write_command = write_command(options_, meter.slave);
    const std::vector<check::CheckResult> checks = check::run_checks(input);
    // Or-ed with the earlier value, so a later meter that passes cannot clear it. Warnings do not
    // set it.
    failed_ = failed_ || check::verdict(checks) == check::Result::fail;

    check::RecordHeader header;
    header.slave = meter.slave;
    header.line = meter.settings;
    header.time = iso8601_local(std::chrono::system_clock::now());
    header.rounds = static_cast<long long>(input.rounds.size());
    // back() on an empty list is undefined, so a meter without a completed round gets an empty
    // object here.
    const Json::Value last = input.rounds.empty() ? Json::Value(Json::objectValue) : input.rounds.back();
    const Json::Value record = check::check_record(header, checks, named_values(last, options_.names));

    // The outcome is kept rather than returned at once, so the record file is still written when
    // the output fails.
    const bool shown = shows_record_
                           ? output_.write_out(jsonfile::compact_text(record, jsonfile::Unicode::escaped) + "\n")
                           : output_.write_out((k == 0 ? "" : "\n") + check::format_check_table(checks, meter.heading));
    if (options_.check.record.empty())
        return shown;
    const std::string path = record_path(options_.check.record, meter.slave, options_.slaves.size() > 1);
    const std::string text = check::sealed_record_text(record, options_.check.by);
    std::string reason;
    // An empty text and a failed write both reach the note below with their reason. Neither
    // changes the return value, which speaks only of the output.
    if (text.empty())
        reason = "the record cannot be sealed";
    else if (check::write_record_file(path, text, reason))
        return shown;
    note("cannot write the record " + path + ": " + reason);
    record_failed_ = true;
    return shown;
}

} // namespace meterhost
