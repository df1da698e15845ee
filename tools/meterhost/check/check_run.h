#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/meterhost/check/check_record.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/round/round_record.h"
#include "tools/meterhost/run/run_report.h"

namespace meterhost {

class ValueOutput;

// `word` as one word for a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes (a quote
// inside as '\''), so that a command shown to be copied runs exactly the
// arguments it names and nothing else.
std::string shell_word(const std::string& word);

// The meterhost command that reaches meter `slave` on this run's line, for
// the write a wrong ratio needs: the plug-in, the line and its settings, the
// slave and the time-out as given, each word quoted for the shell.
std::string write_command(const Options& options, int slave);

// How the run reached its meters, for the record; `baud` is the speed the
// serial line was opened at.
check::LineSettings line_settings(const Options& options, int baud);

// The commissioning check of one run: each meter's completed rounds are
// kept as they come, and once the rounds are done each meter is judged and
// shown in turn, with a verdict of its own.
class CheckRun {
public:
    CheckRun(const Options& options, std::size_t meters);

    // A round of meter `k`; only rounds read in this run and completed
    // count, values restored from the cache do not.
    void collect(std::size_t k, const RoundOutcome& outcome);

    // What is known of meter `k` when it is judged.
    struct Meter {
        int slave = 1;
        std::string heading; // names the meter and its line for the table
        check::LineFigures line;
        check::LineSettings settings;
    };
    // Judges meter `k`, shows its checks in the run's format and writes its
    // record file. False when the checks could not be shown (output says
    // why); a record file that could not be written is said on standard
    // error.
    bool judge(std::size_t k, const Meter& meter, ValueOutput& output);

    // Whether a meter judged so far failed a check, or its record file could
    // not be written.
    bool failed() const { return failed_ || record_failed_; }

private:
    const Options& options_;
    std::vector<std::vector<Json::Value>> rounds_;
    bool records_ = false;
    bool failed_ = false;
    bool record_failed_ = false;
};

} // namespace meterhost
