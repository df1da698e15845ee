#pragma once

#include <memory>
#include <string>

#include "hostrun/transport.h"

namespace hostrun {

// Meters behind a Modbus TCP gateway (or a TCP meter), each request to its
// own unit id; `server` is the gateway's (or meter's) name or IP address.
// Every request carries a transaction id of its own, counting up; a reply is
// taken only under its request's id, and a late reply to an earlier request
// is read and dropped. `timeout_ms` bounds the name lookup and the connect
// too, and a stop request ends either wait.
std::unique_ptr<Transport> make_tcp_transport(const std::string& server, const std::string& port, int timeout_ms);

} // namespace hostrun
