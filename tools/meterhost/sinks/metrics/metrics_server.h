#pragma once

#include <mutex>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace meterhost {

// The HTTP side of --metrics HOST:PORT, on libmicrohttpd: GET (or HEAD)
// /metrics gets the page last handed over; any other path 404, any other
// method 405. It listens on the one address given and only reads. Its own
// thread answers, so a scrape never waits for a round, nor a round for a
// scrape; a client that holds a connection without finishing its request is
// cut off after a few seconds, and only so many connections are taken at once.
class MetricsServer {
public:
    MetricsServer() = default;
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on HOST:PORT (a name, an IPv4 or an IPv6 address; port 0 takes
    // a free one). False with the reason when it cannot.
    bool start(const std::string& host, const std::string& port, std::string& reason);
    // The port it listens on.
    int port() const { return port_; }
    // The page from now on.
    void set_page(std::string page);

    // What one request gets (libmicrohttpd's callback).
    int answer(MHD_Connection* connection, const char* url, const char* method);

private:
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::string page_;
};

} // namespace meterhost
