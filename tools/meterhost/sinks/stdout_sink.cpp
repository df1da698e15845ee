#include "tools/meterhost/sinks/stdout_sink.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "hostrun/write_all.h"
#include "tools/common/line_text.h"
#include "tools/meterhost/sinks/value_table.h"

namespace meterhost {

StdoutSink::StdoutSink(const Options& options, PluginLog& log, std::string line)
    : format_(chosen_format(options, ::isatty(log.values_fd()) != 0)), log_(log), line_(std::move(line)),
      terminal_(::isatty(log.values_fd()) != 0), csv_(options.csv)
{
}

bool StdoutSink::write_out(const std::string& bytes)
{
    // The plug-in's lines of the round come out before its values; a log
    // that cannot take them does not hold the values back.
    log_.flush();
    if (hostrun::write_all_blocking(log_.values_fd(), bytes.data(), bytes.size()))
        return true;
    failure_ = errno != 0 ? std::strerror(errno) : "nothing was written";
    return false;
}

// The heading names the meter, its line and its round; the table is only
// made for this format.
std::string StdoutSink::table_of(const RoundRecord& record) const
{
    const std::string what = record.source == Source::cache ? "values restored from the cache, not yet read"
                                                            : "round " + std::to_string(record.round);
    const std::string heading = "Slave " + std::to_string(record.slave) + " at " + line_ + ", data id " +
                                std::to_string(record.data_id) + " - " + what;
    if (!record.completed())
        return tools::line_text(heading) + "\n" + tools::line_text(record.error) + "\n";
    return format_table(record.values(), heading);
}

bool StdoutSink::take(const RoundRecord& record)
{
    switch (format_) {
    case Format::json: {
        // Exactly as delivered; the device's text already ends its line. A
        // failed round is said on standard error only.
        if (!record.completed())
            return true;
        const std::string& text = record.device_text;
        return write_out(!text.empty() && text.back() == '\n' ? text : text + "\n");
    }
    case Format::records: return write_out(record.line() + "\n");
    case Format::csv: {
        std::string lines;
        if (!csv_header_written_)
            lines = csv_header(csv_) + "\n";
        csv_header_written_ = true;
        return write_out(lines + csv_row(record, csv_) + "\n");
    }
    case Format::table:
    case Format::automatic: break;
    }
    const std::string table = table_of(record);
    // On a terminal each round is redrawn in place: cursor home, clear below.
    return write_out(terminal_ ? (record.first_of_round ? "\x1b[H\x1b[J" : "\n") + table : table + "\n");
}

} // namespace meterhost
