#include "tools/meterhost/run/scan.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "hostrun/modbus_master.h"
#include "hostrun/rtu_transport.h"
#include "hostrun/stop_request.h"
#include "hostrun/tcp_transport.h"
#include "modbus/pdu.h"
#include "modbus/rtu_silence.h"
#include "tools/common/line_text.h"
#include "tools/meterhost/cli/note.h"

namespace meterhost {

namespace {

// One setting of the line: a speed and a parity (RTU), or the TCP connection.
struct LineSetting {
    int baud = 0;
    char parity = 'N';
};

std::vector<LineSetting> line_settings(const Options& o)
{
    if (o.line == Line::tcp)
        return {LineSetting{}};
    std::vector<LineSetting> settings;
    for (int baud : o.bauds)
        for (char parity : o.parities)
            settings.push_back(LineSetting{baud, parity});
    return settings;
}

std::unique_ptr<hostrun::Transport> open_line(const Options& o, const LineSetting& s, std::string& failure)
{
    std::unique_ptr<hostrun::Transport> line =
        o.line == Line::tcp ? hostrun::make_tcp_transport(o.host, o.port, o.timeout_ms)
                            : hostrun::make_rtu_transport(o.device, s.baud, s.parity, o.timeout_ms);
    std::string reason;
    if (line->open(reason))
        return line;
    failure = (o.line == Line::tcp ? "cannot connect to " + o.host + ":" + o.port
                                   : "cannot open serial device " + o.device) +
              ": " + reason;
    return nullptr;
}

// The longest a scan can take: every try waits out its time-out, and on a
// serial line the request's 8 characters and the silence before the next.
double bound_seconds(const Options& o, const std::vector<LineSetting>& settings)
{
    double us = 0;
    for (const LineSetting& s : settings) {
        double line_us = 0;
        if (o.line == Line::rtu)
            line_us = static_cast<double>(modbus::rtu_silence(s.baud, s.parity).count()) +
                      8e6 * modbus::rtu_bits_per_character(s.parity) / s.baud;
        us += static_cast<double>(o.slaves.size()) * (1000.0 * o.timeout_ms + line_us);
    }
    return us / 1e6;
}

class Scan {
public:
    explicit Scan(const Options& o) : o_(o), settings_(line_settings(o)), progress_(isatty(STDERR_FILENO) == 1)
    {
        total_ = static_cast<long long>(settings_.size() * o.slaves.size());
    }

    int run()
    {
        char bound[160];
        std::snprintf(bound, sizeof bound, "scan of %lld combinations, %d ms each: at most %.1f s", total_,
                      o_.timeout_ms, bound_seconds(o_, settings_));
        note(bound);
        bool line_ok = true;
        for (std::size_t k = 0; k < settings_.size() && line_ok && !hostrun::stop_requested(); ++k)
            line_ok = scan_setting(settings_[k]);
        clear_progress();
        const char* ended = hostrun::stop_requested() ? "interrupted" : output_failed_ ? "stopped" : "done";
        note("scan " + std::string(ended) + " after " + std::to_string(done_) +
             " of " + std::to_string(total_) + " combinations: " + std::to_string(found_) +
             (found_ == 1 ? " meter" : " meters") + " answered");
        if (hostrun::stop_requested())
            return 130;
        return line_ok && !output_failed_ && found_ > 0 ? 0 : 1;
    }

private:
    // Every slave at one setting of the line; false when the line failed.
    bool scan_setting(const LineSetting& s)
    {
        std::string failure;
        const std::unique_ptr<hostrun::Transport> line = open_line(o_, s, failure);
        if (!line) {
            clear_progress();
            note(failure);
            return false;
        }
        for (std::size_t k = 0; k < o_.slaves.size() && !hostrun::stop_requested(); ++k)
            if (!try_slave(*line, o_.slaves[k]))
                return false;
        return true;
    }

    bool try_slave(hostrun::Transport& line, int slave)
    {
        show_progress(line, slave);
        std::uint8_t pdu[modbus::kMaxPdu];
        const std::size_t length = modbus::read_request(141, 2, pdu);
        hostrun::Exchange e;
        hostrun::checked_exchange(line, slave, pdu, length, e);
        ++done_;
        const std::string where = "slave " + std::to_string(slave) + " at " + line.describe();
        switch (e.outcome) {
        case hostrun::Outcome::reply:
            clear_progress();
            ++found_;
            return print_found(where, e);
        case hostrun::Outcome::timeout: return true;
        case hostrun::Outcome::exception:
            clear_progress();
            note(where + " answered with exception reply " + std::to_string(modbus::exception_code(e.pdu)) + " (" +
                 modbus::exception_name(modbus::exception_code(e.pdu)) + "): not this meter's registers");
            return true;
        case hostrun::Outcome::crc_error:
        case hostrun::Outcome::bad_reply:
            // Something answers there, but garbled: another setting of the
            // same meter, or two meters with one address.
            clear_progress();
            note(where + ": " + (e.outcome == hostrun::Outcome::crc_error ? "CRC error" : "bad reply: " + e.reason));
            return true;
        case hostrun::Outcome::line_failed:
            clear_progress();
            note("scan stopped: " + where + ": line failed: " + e.reason);
            return false;
        case hostrun::Outcome::interrupted: return false; // the scan says it was interrupted
        }
        return true;
    }

    // The meter found, on standard output at once; false, once said, when it
    // cannot be written, which ends the scan.
    bool print_found(const std::string& where, const hostrun::Exchange& e)
    {
        const bool written = std::printf("%s: PT %u, CT %u\n", tools::line_text(where).c_str(),
                                         modbus::reply_register(e.pdu, 0),
                                         modbus::reply_register(e.pdu, 1)) >= 0 &&
                             std::fflush(stdout) == 0;
        if (!written) {
            output_failed_ = true;
            note(std::string("cannot write the values: ") + std::strerror(errno));
        }
        return written;
    }

    void show_progress(const hostrun::Transport& line, int slave)
    {
        if (progress_)
            std::fprintf(stderr, "\r\033[Kscan %lld/%lld: %s slave %d", done_, total_,
                         tools::line_text(line.describe()).c_str(), slave);
    }

    void clear_progress()
    {
        if (progress_)
            std::fputs("\r\033[K", stderr);
    }

    const Options& o_;
    std::vector<LineSetting> settings_;
    bool progress_;
    long long total_ = 0;
    long long done_ = 0;
    int found_ = 0;
    bool output_failed_ = false;
};

} // namespace

int run_scan(const Options& options) { return Scan(options).run(); }

} // namespace meterhost
