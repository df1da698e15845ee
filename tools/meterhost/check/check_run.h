#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

#include <memory>

#include "hostrun/transport.h"
#include "tools/meterhost/check/check_record.h"
#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/round/round_record.h"
#include "tools/meterhost/run/polled_meter.h"
#include "tools/meterhost/run/run_judge.h"
#include "tools/meterhost/sinks/round_sink.h"
#include "tools/meterhost/sinks/stdout_sink.h"

namespace meterhost {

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

// The commissioning check of one run, as the run's one sink: each meter's
// completed rounds are kept as they come, and once the rounds are done each
// meter is judged and shown in turn, with a verdict of its own.
class CheckRun : public RoundSink, public RunJudge {
public:
    CheckRun(const Options& options, const std::vector<std::unique_ptr<PolledMeter>>& meters,
             const hostrun::Transport& line, StdoutSink& output);

    // Only rounds read in this run and completed count, values restored from
    // the cache do not.
    bool take(const RoundRecord& record) override;
    // Judges every meter, unless a signal or the output ended the rounds.
    bool end_rounds(const RoundsEnd& end) override;
    std::string failure() const override { return output_.failure(); }

    // Whether a meter judged so far failed a check, or its record file could
    // not be written.
    bool failed() const override { return failed_ || record_failed_; }

private:
    // What is known of a meter when it is judged.
    struct Meter {
        int slave = 1;
        std::string heading; // names the meter and its line for the table
        LineFigures line;
        check::LineSettings settings;
    };
    // Judges meter `k`, shows its checks in the run's format and writes its
    // record file. False when the checks could not be shown; a record file
    // that could not be written is said on standard error.
    bool judge(std::size_t k, const Meter& meter);
    Meter meter_to_judge(std::size_t k, long long rounds_polled) const;

    const Options& options_;
    const std::vector<std::unique_ptr<PolledMeter>>& meters_;
    const hostrun::Transport& line_;
    StdoutSink& output_;
    std::vector<std::vector<Json::Value>> rounds_;
    // --format records: each meter's verdict as its record, else a table.
    bool shows_record_ = false;
    bool failed_ = false;
    bool record_failed_ = false;
};

} // namespace meterhost
