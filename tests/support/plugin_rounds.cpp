/*
 * Runs a fresh device through a number of poll rounds and collects its parsed values after each
 * one. A round starts with RefreshStatus(), has its reads answered from a register bank, and ends
 * by fetching the code-801 text, before the clock moves on.
 */
#include "tests/support/plugin_rounds.h"

#include <memory>
#include <stdexcept>

#include "standin/recorder.h"
#include "support/bank_replier.h"
#include "support/built_plugin.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_clock.h"
#include "tools/jsonfile/json_text.h"
#include "tools/jsonfile/register_file.h"

namespace {

Json::Value parsed(const std::string& text)
{
    Json::Value out;
    std::string errors;
    if (!jsonfile::parse_text(text, out, errors))
        throw std::runtime_error("the device's values do not parse: " + errors);
    return out;
}

std::string text801(SMDSPDevice& device)
{
    std::string buffer(16384, '\0');
    int size = 0;
    if (device.DeviceIoControl(801, nullptr, 0, &buffer[0], static_cast<int>(buffer.size()), size) != 0)
        throw std::runtime_error("code 801 failed");
    // The buffer starts as 16384 zero bytes; only the length the device reported is kept, so no
    // padding reaches the parser.
    return buffer.substr(0, static_cast<std::size_t>(size));
}

} // namespace

std::vector<Json::Value> values_of_rounds(const std::vector<sim::RegisterBank>& banks, std::size_t count)
{
    TestClock clock;
    clock.set(at(2026, 12, 18, 14, 20, 1));
    standin::Recorder host;
    const std::unique_ptr<SMDSPDevice> device = support::built_plugin().create_device();
    // Holds back what the device prints during the rounds; std::cout gets its own buffer back on
    // return or on an exception.
    StdoutCapture log_lines;
    std::vector<Json::Value> out;
    // Without the check for an empty list, banks.size() - 1 would wrap round to a huge index.
    for (std::size_t n = 0; n < count && !banks.empty(); ++n) {
        device->RefreshStatus();
        // With two banks and a count of four, the rounds use banks 0, 1, 1 and 1.
        support::answer_reads(support::modbus_device(*device), host, banks[std::min(n, banks.size() - 1)]);
        out.push_back(parsed(text801(*device)));
        clock.advance(1);
    }
    return out;
}

std::vector<sim::RegisterBank> load_banks(const std::string& folder, const std::vector<std::string>& files)
{
    std::vector<sim::RegisterBank> out;
    // The order of the files is kept, so it decides which round each bank answers.
    for (const std::string& f : files)
        out.push_back(jsonfile::load_register_file(folder + "/" + f));
    return out;
}
