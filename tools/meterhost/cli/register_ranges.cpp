/*
 * Reads the --mqtt-writable list into ranges and finds the first register of a write that they
 * leave out. Ranges are kept as given, neither sorted nor merged, so they may overlap or touch.
 */
#include "tools/meterhost/cli/register_ranges.h"

#include "modbus/protocol.h"
#include "tools/common/number_arg.h"
#include "tools/common/split_list.h"

namespace meterhost {

namespace {

// kRegisterSpace is a count, so the highest address is one less.
constexpr int kLastRegister = static_cast<int>(modbus::kRegisterSpace) - 1;

bool register_number(const std::string& text, int& out)
{
    long long v = 0;
    if (!tools::parse_number(text, 0, kLastRegister, v))
        return false;
    out = static_cast<int>(v);
    return true;
}

// A single address becomes a range of one: 40 gives 40 to 40. 20-10 is refused, since first must
// not pass last.
bool one_range(const std::string& item, RegisterRange& range)
{
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos)
        return register_number(item, range.first) && register_number(item, range.last);
    return register_number(item.substr(0, dash), range.first) &&
           register_number(item.substr(dash + 1), range.last) && range.first <= range.last;
}

} // namespace

bool parse_register_ranges(const std::string& text, std::vector<RegisterRange>& out, std::string& error)
{
    // Filled in before parsing, so it means something only with false; out then holds the ranges
    // before the bad item.
    error = "--mqtt-writable wants ADDR or ADDR-ADDR, separated by commas (0 to 65535, first <= last), not \"" +
            text + "\"";
    out.clear();
    for (const std::string& item : tools::split_list(text)) {
        RegisterRange range;
        if (!one_range(item, range))
            return false;
        out.push_back(range);
    }
    return true;
}

// Judges each register by itself, so touching ranges cover a write together. With 10-12 alone,
// address 11 and count 3 return 13. A count of 0 returns -1; an empty list returns the first
// address.
int first_not_writable(const std::vector<RegisterRange>& writable, int address, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        const long reg = address + static_cast<long>(k);
        bool covered = false;
        for (const RegisterRange& r : writable)
            covered = covered || (reg >= r.first && reg <= r.last);
        if (!covered)
            return static_cast<int>(reg);
    }
    return -1;
}

} // namespace meterhost
