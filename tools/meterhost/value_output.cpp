/*
 * Decides in open() whether the values share file descriptor 1 with the plug-in's lines or go to a
 * duplicate of it in out_fd_; the later calls branch on that. When shared, write_out() first
 * flushes what the plug-in left buffered, so both keep their order. open() has to come before
 * show(), which passes the text on or parses it into a table.
 */
#include "tools/meterhost/value_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <json/reader.h>
#include <unistd.h>

#include "tools/meterhost/value_table.h"

namespace meterhost {

ValueOutput::~ValueOutput()
{
    if (out_fd_ >= 0)
        ::close(out_fd_);
}

bool ValueOutput::open(Format format, const std::string& log, std::string& reason)
{
    // Asked while descriptor 1 is still the original output: automatic gives a table on a
    // terminal, the plain text in a pipe.
    table_ = format == Format::table || (format == Format::automatic && ::isatty(STDOUT_FILENO));
    if (!table_ && log.empty())
        return true;
    int log_fd = STDERR_FILENO;
    if (!log.empty()) {
        log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            reason = "cannot open log file " + log + ": " + std::strerror(errno);
            return false;
        }
    }
    // Text buffered so far belongs to the original output; flushed after dup2 it would land in the
    // log.
    std::cout.flush();
    out_fd_ = ::dup(STDOUT_FILENO);
    if (out_fd_ < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) {
        reason = std::string("cannot redirect the plug-in's log lines: ") + std::strerror(errno);
        return false;
    }
    if (log_fd != STDERR_FILENO)
        ::close(log_fd);
    // Descriptor 1 is the log by now, so the duplicate is asked.
    terminal_ = ::isatty(out_fd_) != 0;
    return true;
}

bool ValueOutput::flush_buffered()
{
    // The plug-in writes through std::cout, which shares C's stdout buffer.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0 && std::cout.good();
    if (!flushed)
        failure_ = std::strerror(errno);
    return flushed;
}

bool ValueOutput::write_out(const std::string& bytes)
{
    if (out_fd_ < 0 && !flush_buffered())
        return false;
    const int fd = out_fd_ >= 0 ? out_fd_ : STDOUT_FILENO;
    std::size_t done = 0;
    // One write may take only part: if 60 of 100 bytes go out, the next call starts at byte 60
    // with 40 left. An interrupted call leaves done unchanged.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure_ = n < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ValueOutput::finish() { return out_fd_ >= 0 || flush_buffered(); }

bool ValueOutput::show(const std::string& text, const std::string& heading)
{
    if (!table_) {
        // Exactly as delivered; the device's text already ends its line.
        return write_out(!text.empty() && text.back() == '\n' ? text : text + "\n");
    }
    Json::Value values;
    Json::Reader reader;
    reader.parse(text, values, false);
    const std::string table = format_table(values, heading);
    // On a terminal the table is redrawn in place: cursor home, clear below.
    return write_out(terminal_ ? "\x1b[H\x1b[J" + table : table + "\n");
}

} // namespace meterhost
