#pragma once

#include <string>

namespace tools {

// A network address as the options give it: HOST, HOST:PORT, [IPV6] or
// [IPV6]:PORT, the port from `lowest_port` (1 unless an address to listen
// on may take any free port, 0) to 65535; an address of several colons
// without brackets (::1) is an IPv6 host without a port. `port` is empty
// when none was given. False for an empty host, a host over 253
// characters, a bad port, or anything after "]" but ":PORT".
bool split_host_port(const std::string& text, std::string& host, std::string& port, long long lowest_port = 1);

// The address as messages show it: "host:502", "[::1]:502".
std::string host_port_text(const std::string& host, const std::string& port);

} // namespace tools
