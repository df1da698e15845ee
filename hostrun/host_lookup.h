#pragma once

#include <memory>
#include <string>

#include <netdb.h>

#include "hostrun/line_io.h"

namespace hostrun {

struct AddressListFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The addresses of a gateway for a TCP connection. A numeric address is
// taken as it is; a name is looked up on a thread of its own, so that the
// wait for the resolver ends at `deadline` or as soon as a stop is
// requested, however long the resolver would take. An abandoned lookup runs
// on and cleans up after itself. Null with the reason when there is none:
// the resolver's ("Name or service not known"), "the name lookup gave no
// answer within 500 ms" (with `timeout_ms`), or "interrupted by a signal".
AddressList look_up(const std::string& host, const std::string& port, Clock::time_point deadline, int timeout_ms,
                    std::string& reason);

} // namespace hostrun
