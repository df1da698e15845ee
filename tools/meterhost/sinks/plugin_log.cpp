#include "tools/meterhost/sinks/plugin_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "tools/meterhost/cli/note.h"

namespace meterhost {

PluginLog::~PluginLog()
{
    if (buffer_) {
        buffer_->hand_on();
        std::cout.rdbuf(buffer_->inner());
    }
    if (values_fd_ >= 0)
        ::close(values_fd_);
}

bool PluginLog::open(const std::string& file, std::string& reason)
{
    // A service's journal would get two of the plug-in's lines per meter
    // and round: they are kept only when asked for, "-" on standard error.
    int log_fd = STDERR_FILENO;
    if (file != "-") {
        const std::string path = file.empty() ? "/dev/null" : file;
        log_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) {
            reason = "cannot open log file " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    std::cout.flush();
    std::fflush(stdout);
    values_fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (values_fd_ < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) {
        reason = std::string("cannot redirect the plug-in's log lines: ") + std::strerror(errno);
        return false;
    }
    if (log_fd != STDERR_FILENO)
        ::close(log_fd);
    // A terminal shows each line as it comes; a file or a pipe gets them a
    // round at a time.
    buffer_ = std::make_unique<LogBuffer>(std::cout.rdbuf(), ::isatty(STDOUT_FILENO) == 0);
    std::cout.rdbuf(buffer_.get());
    return true;
}

void PluginLog::flush()
{
    if (buffer_)
        buffer_->hand_on();
    // The plug-in writes through std::cout, which shares C's stdout buffer.
    const int stdio_error = std::fflush(stdout) == 0 ? 0 : errno;
    // The next lines get their own try.
    std::clearerr(stdout);
    const int error = buffer_ && buffer_->first_error() != 0 ? buffer_->first_error() : stdio_error;
    if (error == 0 || !failure_.empty())
        return;
    failure_ = std::strerror(error);
    note("cannot write the log: " + failure_);
}

} // namespace meterhost
