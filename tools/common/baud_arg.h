#pragma once

#include <string>
#include <vector>

#include "hostrun/serial_speed.h"
#include "tools/common/id_list.h"

namespace tools {

// --baud: line speeds joined by commas, each once and each one a serial
// line can be set to exactly (a meter at 14400 baud polled at some other
// rate would only ever time out). False with the option's one-line reason.
inline bool parse_baud_list(const std::string& text, std::vector<int>& out, std::string& error)
{
    std::vector<int> bauds;
    if (!parse_number_list(text, 50, 4000000, bauds)) {
        error = "--baud wants speeds from 50 to 4000000, each once (9600 or 2400,4800), not \"" + text + "\"";
        return false;
    }
    for (int baud : bauds) {
        speed_t speed = B0;
        if (!hostrun::serial_speed(baud, speed)) {
            error = "--baud wants a rate the serial line can be set to exactly (" + hostrun::serial_rates() +
                    "), not \"" + std::to_string(baud) + "\"";
            return false;
        }
    }
    out = bauds;
    return true;
}

} // namespace tools
