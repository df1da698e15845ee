// metersim: a Modbus slave for tests. Serves a registers file (or the live
// installation) over TCP on the loopback address or over RTU on a serial
// device, stores writes, can misbehave on request, and ends by itself after
// --seconds.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/jsonfile/register_file.h"
#include "tools/metersim/options.h"
#include "tools/metersim/slave.h"

namespace {

using metersim::Settings;
using metersim::Slave;
using Clock = Slave::Clock;

bool write_port_file(const std::string& path, int port)
{
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fprintf(f, "%d\n", port);
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

// The port the listener got, told on standard output and in the port file.
bool announce_port(const Settings& s, int listener)
{
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    const int port = ntohs(bound.sin_port);
    if (!s.port_file.empty() && !write_port_file(s.port_file, port)) {
        std::fprintf(stderr, "metersim: cannot write %s: %s\n", s.port_file.c_str(), std::strerror(errno));
        return false;
    }
    std::printf("metersim: listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return true;
}

// Whether a connection waits on the listener, looking for 0.2 s.
bool connection_waiting(int listener)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{0, 200000};
    return select(listener + 1, &ready, nullptr, nullptr, &wait) > 0;
}

// One connection at a time until the deadline.
int serve_tcp(const Settings& s, sim::RegisterBank& bank, Clock::time_point deadline)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", s.port);
    int listener = ctx != nullptr ? modbus_tcp_listen(ctx, 1) : -1;
    if (listener < 0) {
        std::fprintf(stderr, "metersim: cannot listen on 127.0.0.1:%d: %s\n", s.port, modbus_strerror(errno));
        return 1;
    }
    const bool announced = announce_port(s, listener);
    while (announced && Clock::now() < deadline) {
        if (!connection_waiting(listener) || modbus_tcp_accept(ctx, &listener) < 0)
            continue;
        Slave(ctx, s, bank, deadline).serve();
        ::close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    ::close(listener);
    modbus_free(ctx);
    return announced ? 0 : 1;
}

int serve_rtu(const Settings& s, sim::RegisterBank& bank, Clock::time_point deadline)
{
    modbus_t* ctx = modbus_new_rtu(s.device.c_str(), s.baud, s.parity, 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, s.slave) < 0 || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "metersim: cannot open serial device %s: %s\n", s.device.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("metersim: serving slave %d on %s\n", s.slave, s.device.c_str());
    std::fflush(stdout);
    while (Clock::now() < deadline)
        Slave(ctx, s, bank, deadline).serve();
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    std::string error;
    if (!metersim::parse_settings(argc, argv, s, error)) {
        std::fprintf(stderr, "metersim: %s\n", error.c_str());
        metersim::print_usage(stderr);
        return 2;
    }
    if (s.help) {
        metersim::print_usage(stdout);
        return 0;
    }
    sim::RegisterBank bank;
    try {
        bank = s.registers.empty() ? sim::RegisterBank::live_installation() : jsonfile::load_register_file(s.registers);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "metersim: %s\n", e.what());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A hard stop a little after the time limit, whatever a system call does.
    alarm(static_cast<unsigned>(s.seconds + 5));
    const auto deadline = Clock::now() + std::chrono::seconds(s.seconds);
    return s.tcp ? serve_tcp(s, bank, deadline) : serve_rtu(s, bank, deadline);
}
