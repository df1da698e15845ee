/*
 * Splits an address into host and port and joins them again, with brackets keeping an IPv6 host's
 * colons apart from the port's.
 */
#include "tools/common/host_port.h"

#include "tools/common/number_arg.h"

namespace tools {

bool split_host_port(const std::string& text, std::string& host, std::string& port, long long lowest_port)
{
    std::string h = text;
    std::string p;
    bool port_given = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':'))
            return false;
        // In "[::1]:502" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        h = text.substr(1, close - 1);
        port_given = close + 1 < text.size();
        p = port_given ? text.substr(close + 2) : std::string();
    } else if (text.find(':') != std::string::npos && text.find(':') == text.rfind(':')) {
        h = text.substr(0, text.find(':'));
        p = text.substr(text.find(':') + 1);
        port_given = true;
    }
    long long v = 0;
    // The number in v serves only the range check; the port is handed back as text, and a refusal
    // leaves both outputs untouched.
    if (h.empty() || h.size() > 253 || (port_given && !parse_number(p, lowest_port, 65535, v)))
        return false;
    host = h;
    port = p;
    return true;
}

std::string host_port_text(const std::string& host, const std::string& port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + port;
}

} // namespace tools
