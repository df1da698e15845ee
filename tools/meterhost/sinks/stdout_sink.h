#pragma once

#include <string>

#include "tools/meterhost/cli/options.h"
#include "tools/meterhost/sinks/plugin_log.h"
#include "tools/meterhost/sinks/round_sink.h"

namespace meterhost {

// The rounds' values on standard output, in the chosen format, and nothing
// else there: the plug-in's lines of a round go to its log first.
class StdoutSink : public RoundSink {
public:
    // `line` names the meters' line in the table's headings.
    StdoutSink(const Options& options, PluginLog& log, std::string line);

    bool take(const RoundRecord& record) override;
    std::string failure() const override { return failure_; }
    // Text of meterhost's own (the commissioning check) to standard output,
    // after the plug-in's lines so far; false as take().
    bool write_out(const std::string& bytes);

private:
    std::string table_of(const RoundRecord& record) const;

    const Format format_;
    PluginLog& log_;
    const std::string line_;
    const bool terminal_;
    const CsvStyle csv_;
    bool csv_header_written_ = false;
    std::string failure_;
};

} // namespace meterhost
