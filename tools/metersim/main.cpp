// metersim: a bus of Modbus slaves for tests. Serves registers files (or
// the live installation), one bank per slave id, over TCP on the loopback
// address or over RTU on a serial device, stores writes, can misbehave on
// request, and ends by itself after --seconds.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostrun/replace_file.h"
#include "tools/common/line_text.h"
#include "tools/jsonfile/register_file.h"
#include "tools/metersim/options.h"
#include "tools/metersim/slave.h"

namespace {

using metersim::Bus;
using metersim::RoundMaps;
using metersim::Settings;
using metersim::Slave;
using Clock = Slave::Clock;

// "1", "1,2,7": the ids played, for the start-up line.
std::string id_list(const std::vector<int>& ids)
{
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// The maps of a series of files, one per round, in order.
std::vector<sim::RegisterBank> load_maps(const std::vector<std::string>& files)
{
    std::vector<sim::RegisterBank> maps;
    for (const std::string& file : files)
        maps.push_back(jsonfile::load_register_file(file));
    return maps;
}

// One bank per slave: its own files, else the files for all, else the live
// installation; the first file for round 1, the others for the rounds after.
// Throws with the file's reason.
Bus load_bus(const Settings& s)
{
    const std::vector<sim::RegisterBank> common = load_maps(s.registers);
    Bus bus;
    for (int id : s.slaves) {
        std::vector<std::string> own;
        for (const auto& file : s.slave_registers)
            if (file.first == id)
                own.push_back(file.second);
        std::vector<sim::RegisterBank> maps = own.empty() ? common : load_maps(own);
        if (maps.empty())
            maps.push_back(sim::RegisterBank::live_installation());
        bus.banks.emplace(id, maps.front());
        bus.rounds.emplace(id, RoundMaps(maps));
    }
    return bus;
}

// Replaced whole, so that a test waiting for the file never reads half of it.
bool write_port_file(const std::string& path, int port, std::string& reason)
{
    const std::string text = std::to_string(port) + "\n";
    return hostrun::replace_file_at(path, text.data(), text.size(), 0644, reason);
}

// The port the listener got, told on standard output and in the port file.
bool announce_port(const Settings& s, int listener)
{
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    const int port = ntohs(bound.sin_port);
    std::string reason;
    if (!s.port_file.empty() && !write_port_file(s.port_file, port, reason)) {
        std::fprintf(stderr, "metersim: %s\n", tools::line_text(reason).c_str());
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
int serve_tcp(const Settings& s, Bus& bus, Clock::time_point deadline)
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
        Slave(ctx, s, bus, deadline).serve();
        ::close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    ::close(listener);
    modbus_free(ctx);
    return announced ? 0 : 1;
}

int serve_rtu(const Settings& s, Bus& bus, Clock::time_point deadline)
{
    modbus_t* ctx = modbus_new_rtu(s.device.c_str(), s.baud, s.parity, 8, s.stop_bits);
    if (ctx == nullptr || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "metersim: cannot open serial device %s: %s\n", tools::line_text(s.device).c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The host's end stays open only to read its line setting; its bytes
    // are the host's to read.
    const int peer = s.match_peer.empty() ? -1 : ::open(s.match_peer.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!s.match_peer.empty() && (peer < 0 || !isatty(peer))) {
        std::fprintf(stderr, "metersim: --match-peer %s: %s\n", tools::line_text(s.match_peer).c_str(),
                     peer < 0 ? std::strerror(errno) : "not a terminal");
        return 1;
    }
    std::printf("metersim: serving slave%s %s on %s %d 8%c%d\n", s.slaves.size() > 1 ? "s" : "",
                id_list(s.slaves).c_str(), s.device.c_str(), s.baud, s.parity, s.stop_bits);
    std::fflush(stdout);
    while (Clock::now() < deadline)
        Slave(ctx, s, bus, deadline, peer).serve();
    if (peer >= 0)
        ::close(peer);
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
        std::fprintf(stderr, "metersim: %s\nmetersim: see metersim --help\n", tools::line_text(error).c_str());
        return 2;
    }
    if (s.help) {
        metersim::print_usage(stdout);
        return 0;
    }
    if (s.version) {
        std::printf("metersim %s\n", MIRNAK_VERSION);
        return 0;
    }
    Bus bus;
    try {
        bus = load_bus(s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "metersim: %s\n", tools::line_text(e.what()).c_str());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A hard stop a little after the time limit, whatever a system call does.
    alarm(static_cast<unsigned>(s.seconds + 5));
    const auto deadline = Clock::now() + std::chrono::seconds(s.seconds);
    return s.tcp ? serve_tcp(s, bus, deadline) : serve_rtu(s, bus, deadline);
}
