#pragma once

#include <memory>
#include <string>

#include "tools/meterhost/sinks/log_buffer.h"

namespace meterhost {

// The plug-in's log lines apart from the values. The plug-in writes them to
// std::cout, file descriptor 1; they are moved to standard error or to
// --log FILE, and the values get a descriptor of their own that is the
// original standard output.
class PluginLog {
public:
    PluginLog() = default;
    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // `file` empty: the lines are not kept; "-": standard error. Fails with
    // the reason when the file cannot be opened or the descriptors cannot be moved.
    bool open(const std::string& file, std::string& reason);
    // Where the values go: the original standard output.
    int values_fd() const { return values_fd_; }
    // Hands on the lines the plug-in wrote so far; a failure is noted once
    // and does not stop later lines or the values.
    void flush();
    // Some of the plug-in's log lines could not be written (said once on
    // standard error); the values went on.
    bool failed() const { return !failure_.empty(); }

private:
    int values_fd_ = -1;
    // std::cout's buffer while the run lasts: the plug-in's lines go through
    // it to the log.
    std::unique_ptr<LogBuffer> buffer_;
    std::string failure_;
};

} // namespace meterhost
