#include "tools/meterhost/sinks/value_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "hostrun/write_all.h"
#include "tools/common/line_text.h"
#include "tools/meterhost/sinks/log_buffer.h"
#include "tools/meterhost/cli/note.h"
#include "tools/meterhost/sinks/value_table.h"

namespace meterhost {

ValueOutput::~ValueOutput()
{
    if (log_buffer_)
        std::cout.rdbuf(log_buffer_->inner());
    if (out_fd_ >= 0)
        ::close(out_fd_);
}

bool ValueOutput::open(const Options& options, std::string& reason)
{
    format_ = chosen_format(options, ::isatty(STDOUT_FILENO) != 0);
    names_ = options.names;
    csv_ = options.csv;
    // A service's journal would get two of the plug-in's lines per meter
    // and round: they are kept only when asked for.
    int log_fd = STDERR_FILENO;
    if (options.log != "-") {
        const char* path = options.log.empty() ? "/dev/null" : options.log.c_str();
        log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            reason = "cannot open log file " + std::string(path) + ": " + std::strerror(errno);
            return false;
        }
    }
    std::cout.flush();
    std::fflush(stdout);
    out_fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out_fd_ < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) {
        reason = std::string("cannot redirect the plug-in's log lines: ") + std::strerror(errno);
        return false;
    }
    if (log_fd != STDERR_FILENO)
        ::close(log_fd);
    log_buffer_ = std::make_unique<LogBuffer>(std::cout.rdbuf());
    std::cout.rdbuf(log_buffer_.get());
    terminal_ = ::isatty(out_fd_) != 0;
    return true;
}

void ValueOutput::flush_log()
{
    // The plug-in writes through std::cout, which shares C's stdout buffer.
    std::cout.flush();
    const int stdio_error = std::fflush(stdout) == 0 ? 0 : errno;
    // The next lines get their own try.
    std::clearerr(stdout);
    const int error = log_buffer_ && log_buffer_->first_error() != 0 ? log_buffer_->first_error() : stdio_error;
    if (error == 0 || !log_failure_.empty())
        return;
    log_failure_ = std::strerror(error);
    note("cannot write the log: " + log_failure_);
}

bool ValueOutput::write_out(const std::string& bytes)
{
    // The plug-in's lines of the round come out before its values; a log
    // that cannot take them does not hold the values back.
    flush_log();
    if (hostrun::write_all(out_fd_, bytes.data(), bytes.size()))
        return true;
    failure_ = errno != 0 ? std::strerror(errno) : "nothing was written";
    return false;
}

void ValueOutput::finish() { flush_log(); }

std::string ValueOutput::table_of(const RoundOutcome& outcome, const std::string& heading) const
{
    if (!outcome.completed())
        return tools::line_text(heading) + "\n" + tools::line_text(outcome.error) + "\n";
    return format_table(outcome.values, heading);
}

bool ValueOutput::show(const RoundOutcome& outcome, const std::string& text, const std::string& heading,
                       bool first_of_round)
{
    switch (format_) {
    case Format::json:
        // Exactly as delivered; the device's text already ends its line. A
        // failed round is said on standard error only.
        if (!outcome.completed())
            return true;
        return write_out(!text.empty() && text.back() == '\n' ? text : text + "\n");
    case Format::records: return write_out(record_text(round_record(outcome, names_)) + "\n");
    case Format::csv: {
        std::string lines;
        if (!csv_header_written_)
            lines = csv_header(csv_) + "\n";
        csv_header_written_ = true;
        return write_out(lines + csv_row(outcome, csv_) + "\n");
    }
    case Format::table:
    case Format::automatic: break;
    }
    const std::string table = table_of(outcome, heading);
    // On a terminal each round is redrawn in place: cursor home, clear below.
    return write_out(terminal_ ? (first_of_round ? "\x1b[H\x1b[J" : "\n") + table : table + "\n");
}

} // namespace meterhost
