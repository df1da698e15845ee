#pragma once

#include <string>

#include "tools/meterhost/options.h"

namespace meterhost {

// Where the round's values and the plug-in's log lines go. json keeps both on
// standard output, in the order they happen. table (and --log) moves the
// plug-in's lines off standard output (the plug-in writes them to std::cout,
// file descriptor 1), so that what is shown stays readable.
class ValueOutput {
public:
    ~ValueOutput();
    // Fails with the reason when the log file cannot be opened.
    bool open(Format format, const std::string& log, std::string& reason);
    // The device's code-801 text, as one line or as a table under `heading`.
    // False when it could not be written; failure() then says why.
    bool show(const std::string& text, const std::string& heading);
    // Flushes what is still buffered for standard output; false as show.
    bool finish();
    const std::string& failure() const { return failure_; }

private:
    bool write_out(const std::string& bytes);
    // Hands on what the plug-in's log lines left buffered in front of the values.
    bool flush_buffered();

    bool table_ = false;
    bool terminal_ = false;
    int out_fd_ = -1; // -1: standard output itself
    std::string failure_;
};

} // namespace meterhost
