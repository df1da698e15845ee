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
#include "hostrun/stop_request.h"
#include "meter/register_map.h"
#include "modbus/pdu.h"
#include "modbus/rtu_silence.h"
#include "tools/common/line_text.h"
#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/run/meter_line.h"

namespace meterhost {

namespace {

// One try of the scan's line: a speed and a parity (RTU), or the TCP connection.
struct ScanTry {
    int baud = 0;
    char parity = 'N';
};

std::vector<ScanTry> scan_tries(const Options& o)
{
    if (o.line == Line::tcp)
        return {ScanTry{}};
    std::vector<ScanTry> settings;
    for (int baud : o.bauds)
        for (char parity : o.parities)
            settings.push_back(ScanTry{baud, parity});
    return settings;
}

// The longest a scan can take: every try waits out its time-out, and on a
// serial line the request's 8 characters and the silence before the next.
double bound_seconds(const Options& o, const std::vector<ScanTry>& settings)
{
    double us = 0;
    for (const ScanTry& s : settings) {
        double line_us = 0;
        if (o.line == Line::rtu)
            line_us = static_cast<double>(modbus::rtu_silence(s.baud, s.parity, o.stop_bits).count()) +
                      8e6 * modbus::rtu_bits_per_character(s.parity, o.stop_bits) / s.baud;
        us += static_cast<double>(o.slaves.size()) * (1000.0 * o.timeout_ms + line_us);
    }
    return us / 1e6;
}

class Scan {
public:
    explicit Scan(const Options& o) : o_(o), settings_(scan_tries(o)), progress_(isatty(STDERR_FILENO) == 1)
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
    bool scan_setting(const ScanTry& s)
    {
        std::string failure;
        const std::unique_ptr<hostrun::Transport> line = open_meter_line(o_, s.baud, s.parity, failure);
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
        // The poll chain's first read: what every meter of this kind answers.
        const mirnak::RegisterBlock& first = mirnak::kRegisterBlocks[0];
        const std::size_t length = modbus::read_request(first.first, first.count, pdu);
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
        case hostrun::Outcome::line_failed: return reopen(line, where, e.reason);
        case hostrun::Outcome::interrupted: return false; // the scan says it was interrupted
        }
        return true;
    }

    // A line that failed at one id, as a gateway that resets the connection
    // for a unit it does not have: noted for that id, and the scan goes on
    // once the line opens again; false, once said, when it does not.
    bool reopen(hostrun::Transport& line, const std::string& where, const std::string& reason)
    {
        clear_progress();
        std::string failure;
        if (!reopen_meter_line(o_, line, failure)) {
            note("scan stopped: " + where + ": line failed: " + reason + "; " + failure);
            return false;
        }
        note(where + ": line failed: " + reason + (o_.line == Line::tcp ? "; connected" : "; opened") +
             " again, the scan goes on");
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
    std::vector<ScanTry> settings_;
    bool progress_;
    long long total_ = 0;
    long long done_ = 0;
    int found_ = 0;
    bool output_failed_ = false;
};

} // namespace

int run_scan(const Options& options) { return Scan(options).run(); }

} // namespace meterhost
