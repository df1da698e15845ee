/*
 * Serves one text page over HTTP from a thread that libmicrohttpd runs. start() resolves the
 * address and starts the daemon, after which each request passes through on_request() to answer().
 * set_page() may replace the page meanwhile from another thread; the mutex guards page_ for the
 * length of a swap or a copy, not while a reply is sent.
 */
#include "tools/meterhost/sinks/metrics/metrics_server.h"

#include <cstring>
#include <memory>

#include <netdb.h>
#include <sys/socket.h>

#include <microhttpd.h>

namespace meterhost {

namespace {

// A scraper sends its request at once; one that has not after this long
// holds a connection for nothing.
constexpr unsigned kRequestSeconds = 5;
constexpr unsigned kMaxConnections = 16;
constexpr const char* kPageType = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result on_request(void* server, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* /*upload*/, std::size_t* upload_size, void** /*state*/)
{
    // A body (a POST's) is not read: the answer goes out before it.
    *upload_size = 0;
    // answer() returns a plain int, so its result is mapped back to the library's enum here.
    return static_cast<MetricsServer*>(server)->answer(connection, url, method) == MHD_YES ? MHD_YES : MHD_NO;
}

MHD_Result send(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                const char* allow = nullptr)
{
    // The library takes its own copy, so the body may be a local or temporary that ends before the
    // reply is sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow != nullptr)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Queueing takes its own reference; this gives up ours, and frees the response if queueing
    // failed.
    MHD_destroy_response(response);
    return queued;
}

struct AddressList {
    addrinfo* first = nullptr;
    // Frees the list on every way out of start().
    ~AddressList()
    {
        if (first != nullptr)
            freeaddrinfo(first);
    }
};

} // namespace

MetricsServer::~MetricsServer()
{
    // Stopping the daemon ends its thread before mutex_ and page_, which that thread uses, are
    // destroyed.
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

bool MetricsServer::start(const std::string& host, const std::string& port, std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port has to be digits; a service name is refused instead of looked up.
    hints.ai_flags = AI_NUMERICSERV;
    AddressList addresses;
    const int found = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses.first);
    if (found != 0 || addresses.first == nullptr) {
        reason = "cannot serve metrics on " + host + ":" + port + ": " + gai_strerror(found);
        return false;
    }
    // Only the first address found is used, even when a name has several.
    const addrinfo* a = addresses.first;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (a->ai_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    // The port argument of 0 has no effect, as the socket address carries the port.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_SOCK_ADDR, a->ai_addr,
                               MHD_OPTION_CONNECTION_TIMEOUT, kRequestSeconds, MHD_OPTION_CONNECTION_LIMIT,
                               kMaxConnections, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        reason = "cannot serve metrics on " + host + ":" + port + ": the address cannot be listened on";
        return false;
    }
    // Read back from the daemon, because with port 0 the system picks the number.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : 0;
    return true;
}

void MetricsServer::set_page(std::string page)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The old text leaves with the parameter, which outlives the lock, so freeing it holds up no
    // request.
    page_.swap(page);
}

int MetricsServer::answer(MHD_Connection* connection, const char* url, const char* method)
{
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    // HEAD takes the same path as GET; the library itself leaves out the body.
    if (!get && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n", "text/plain", "GET, HEAD");
    if (std::strcmp(url, "/metrics") != 0)
        return send(connection, MHD_HTTP_NOT_FOUND, "only /metrics\n", "text/plain");
    std::string page;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        page = page_;
    }
    return send(connection, MHD_HTTP_OK, page, kPageType);
}

} // namespace meterhost
