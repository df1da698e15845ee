#pragma once

#include <memory>
#include <string>

#include "tools/meterhost/sinks/log_buffer.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/round/round_record.h"

namespace meterhost {

// Where the rounds' values and the plug-in's log lines go. Standard output
// carries the values alone, in every format: the plug-in's lines (it writes
// them to std::cout, file descriptor 1) are moved to standard error or to
// --log FILE, and the values go to a descriptor of their own that is the
// original standard output.
class ValueOutput {
public:
    ~ValueOutput();
    // Fails with the reason when the log file cannot be opened.
    bool open(const Options& options, std::string& reason);
    // One meter's round in the chosen format; `text` is the device's 801
    // text of a completed round, `heading` names the meter for the table, and
    // `first_of_round` starts a new screen of it on a terminal. False when it
    // could not be written; failure() then says why.
    bool show(const RoundOutcome& outcome, const std::string& text, const std::string& heading,
              bool first_of_round);
    // Flushes what the plug-in left buffered.
    void finish();
    const std::string& failure() const { return failure_; }
    // The chosen format prints the device's 801 text as it is, so a round
    // needs no parsed values for it.
    bool shows_text_alone() const { return format_ == Format::json; }
    // Some of the plug-in's log lines could not be written (said once on
    // standard error); the values went on.
    bool log_failed() const { return !log_failure_.empty(); }
    // Text of meterhost's own (the commissioning check) to standard output,
    // after what the plug-in left buffered; false as show.
    bool write_out(const std::string& bytes);

private:
    // Hands on what the plug-in's log lines left buffered; a failure is
    // noted once and does not stop later lines or the values.
    void flush_log();
    std::string table_of(const RoundOutcome& outcome, const std::string& heading) const;

    Format format_ = Format::json;
    Names names_ = Names::keys;
    CsvStyle csv_;
    bool terminal_ = false;
    bool csv_header_written_ = false;
    int out_fd_ = -1;
    // std::cout's buffer while the run lasts: the plug-in's lines go through
    // it to the log.
    std::unique_ptr<LogBuffer> log_buffer_;
    std::string failure_;
    std::string log_failure_;
};

} // namespace meterhost
