#include "tools/metersim/faults.h"

#include "tools/common/number_arg.h"

namespace metersim {

namespace {

bool count(const std::string& value, long long& out) { return tools::parse_number(value, 0, 1000000000, out); }

} // namespace

bool parse_fault(const std::string& text, Faults& f)
{
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    if (eq == std::string::npos) {
        bool* flag = name == "short-reply" ? &f.short_reply
                     : name == "garbage"   ? &f.garbage
                     : name == "bad-crc"   ? &f.bad_crc
                                           : nullptr;
        if (flag != nullptr)
            *flag = true;
        return flag != nullptr;
    }
    const std::string value = text.substr(eq + 1);
    long long n = 0;
    if (name == "silent-after")
        return count(value, f.silent_after);
    if (name == "drop-after")
        return count(value, f.drop_after);
    if (name == "exception" && tools::parse_number(value, 1, 255, n)) {
        f.exception = static_cast<int>(n);
        return true;
    }
    if (name == "delay-ms" && tools::parse_number(value, 0, 60000, n)) {
        f.delay_ms = static_cast<int>(n);
        return true;
    }
    return false;
}

} // namespace metersim
