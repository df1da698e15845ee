// metersim: a Modbus slave for tests. Serves a registers file (or the live
// installation) over TCP on the loopback address or over RTU on a serial
// device, stores writes, can misbehave on request, and ends by itself after
// --seconds.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/metersim/faults.h"
#include "sim/json_file.h"
#include "sim/modbus_slave.h"
#include "tools/common/number_arg.h"
#include "sim/register_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using metersim::Faults;

struct Settings {
    bool tcp = false;
    int port = 0;
    std::string device;
    int baud = 9600;
    char parity = 'N';
    int slave = 1;
    std::string registers;
    std::string port_file;
    long long seconds = 30;
    Faults faults;
};

void usage(std::FILE* to)
{
    std::fputs("usage: metersim (--tcp PORT | --rtu DEVICE [--baud N] [--parity N|E|O]) [options]\n"
               "A simulated meter (Modbus slave) for tests; listens on 127.0.0.1 only.\n"
               "  --tcp PORT             Modbus TCP on 127.0.0.1:PORT (0: any free port)\n"
               "  --port-file FILE       write the port listened on to FILE\n"
               "  --rtu DEVICE           Modbus RTU on a serial device (e.g. a pty)\n"
               "  --slave ID             answer this slave address / unit id (default 1)\n"
               "  --registers FILE       JSON {\"141\": 1, ...}; default: a live installation\n"
               "  --seconds N            end after N seconds (default 30, at most 3600)\n"
               "  --write-echo right|wrong|none   how writes are answered (default right)\n"
               "  --fault F              silent-after=N, drop-after=N, short-reply, garbage,\n"
               "                         bad-crc, exception=CODE, delay-ms=N (repeatable)\n",
               to);
}

bool parse(int argc, char** argv, Settings& s, std::string& error)
{
    static const option options[] = {
        {"tcp", required_argument, nullptr, 't'},      {"rtu", required_argument, nullptr, 'r'},
        {"baud", required_argument, nullptr, 'b'},     {"parity", required_argument, nullptr, 'p'},
        {"slave", required_argument, nullptr, 's'},    {"registers", required_argument, nullptr, 'g'},
        {"seconds", required_argument, nullptr, 'n'},  {"port-file", required_argument, nullptr, 'f'},
        {"write-echo", required_argument, nullptr, 'w'}, {"fault", required_argument, nullptr, 'x'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    long long n = 0;
    for (int id; (id = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        const std::string arg = optarg != nullptr ? optarg : "";
        bool ok = true;
        switch (id) {
        case 't': ok = tools::parse_number(arg, 0, 65535, n); s.tcp = true; s.port = static_cast<int>(n); break;
        case 'r': s.device = arg; break;
        case 'b': ok = tools::parse_number(arg, 50, 4000000, n); s.baud = static_cast<int>(n); break;
        case 'p': ok = tools::parse_parity(arg, s.parity); break;
        case 's': ok = tools::parse_number(arg, 1, 247, n); s.slave = static_cast<int>(n); break;
        case 'g': s.registers = arg; break;
        case 'n': ok = tools::parse_number(arg, 1, 3600, n); s.seconds = n; break;
        case 'f': s.port_file = arg; break;
        case 'w':
            ok = arg == "right" || arg == "wrong" || arg == "none";
            s.faults.write_echo = arg == "wrong" ? Faults::WriteEcho::wrong
                                  : arg == "none" ? Faults::WriteEcho::none
                                                  : Faults::WriteEcho::right;
            break;
        case 'x': ok = metersim::parse_fault(arg, s.faults); break;
        case 'h': usage(stdout); std::exit(0);
        default: ok = false; break;
        }
        if (!ok) {
            error = std::string("bad argument: ") + argv[optind - 1] + (arg.empty() ? "" : " " + arg);
            return false;
        }
    }
    if (optind < argc || s.tcp == !s.device.empty()) {
        error = "choose one of --tcp PORT and --rtu DEVICE";
        return false;
    }
    return true;
}

// The meter's side of one connection or line.
class Slave {
public:
    Slave(modbus_t* ctx, const Settings& s, sim::RegisterBank& bank, Clock::time_point deadline)
        : ctx_(ctx), s_(s), bank_(bank), deadline_(deadline)
    {
    }

    // Answers requests until the deadline or until the connection closes.
    void serve()
    {
        std::uint8_t req[MODBUS_MAX_ADU_LENGTH];
        while (Clock::now() < deadline_) {
            modbus_set_indication_timeout(ctx_, 0, 200000);
            const int rc = modbus_receive(ctx_, req);
            if (rc < 0) {
                if (errno == ETIMEDOUT || errno == EMBBADCRC || errno == EMBBADDATA) {
                    modbus_flush(ctx_);
                    continue;
                }
                return; // the peer closed the connection, or the line is gone
            }
            if (rc == 0)
                continue; // RTU: a frame for another slave
            if (!answer(req, rc))
                return;
        }
    }

private:
    // False when the connection is to be dropped.
    bool answer(const std::uint8_t* req, int length)
    {
        const int header = modbus_get_header_length(ctx_);
        if (s_.tcp && req[6] != s_.slave)
            return true; // a gateway with no such unit stays silent
        const std::uint8_t* pdu = req + header;
        const std::size_t pdu_length = static_cast<std::size_t>(length - header - (s_.tcp ? 0 : 2));
        ++requests_;
        const Faults& f = s_.faults;
        if (f.drop_after >= 0 && requests_ > f.drop_after)
            return !s_.tcp;
        if (f.silent_after >= 0 && requests_ > f.silent_after)
            return true;
        std::uint8_t reply[sim::kMaxPdu];
        std::size_t n = sim::answer_pdu(bank_, pdu, pdu_length, reply);
        const bool write = pdu[0] == sim::kWriteSingle || pdu[0] == sim::kWriteMultiple;
        if (write && n == 5) {
            std::printf("metersim: write %u", static_cast<unsigned>(sim::be16(pdu + 1)));
            if (pdu[0] == sim::kWriteSingle)
                std::printf("=%u", static_cast<unsigned>(sim::be16(pdu + 3)));
            else
                for (unsigned k = 0; k < sim::be16(pdu + 3); ++k)
                    std::printf("%s%u", k == 0 ? "=" : ",", static_cast<unsigned>(sim::be16(pdu + 6 + 2 * k)));
            std::printf("\n");
            std::fflush(stdout);
            if (f.write_echo == Faults::WriteEcho::none)
                return true;
            if (f.write_echo == Faults::WriteEcho::wrong)
                sim::put_be16(reply + 3, static_cast<std::uint16_t>(sim::be16(reply + 3) + 1));
        }
        if (pdu[0] == sim::kReadHolding && n > 2) {
            if (f.exception != 0) {
                reply[0] = sim::kReadHolding | 0x80;
                reply[1] = static_cast<std::uint8_t>(f.exception);
                n = 2;
            } else if (f.short_reply && reply[1] >= 2) {
                reply[1] = static_cast<std::uint8_t>(reply[1] - 2);
                n -= 2;
            }
        }
        if (f.delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
        send(req, reply, n);
        return true;
    }

    void send(const std::uint8_t* req, const std::uint8_t* pdu, std::size_t n)
    {
        std::uint8_t frame[MODBUS_MAX_ADU_LENGTH + 8];
        std::size_t length = 0;
        if (s_.faults.garbage) {
            static const std::uint8_t junk[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x03, 0x55, 0xAA, 0x13};
            std::memcpy(frame, junk, sizeof junk);
            length = sizeof junk;
        } else if (s_.tcp) {
            // Same transaction and unit as the request; length counts unit and PDU.
            frame[0] = req[0];
            frame[1] = req[1];
            frame[2] = 0;
            frame[3] = 0;
            sim::put_be16(frame + 4, static_cast<std::uint16_t>(n + 1));
            frame[6] = req[6];
            std::memcpy(frame + 7, pdu, n);
            length = 7 + n;
        } else {
            frame[0] = static_cast<std::uint8_t>(s_.slave);
            std::memcpy(frame + 1, pdu, n);
            std::uint16_t crc = sim::crc16(frame, n + 1);
            if (s_.faults.bad_crc)
                crc ^= 0x00FF;
            frame[n + 1] = static_cast<std::uint8_t>(crc & 0xFF);
            frame[n + 2] = static_cast<std::uint8_t>(crc >> 8);
            length = n + 3;
        }
        const int fd = modbus_get_socket(ctx_);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t w = ::write(fd, frame + done, length - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            done += static_cast<std::size_t>(w);
        }
    }

    modbus_t* ctx_;
    const Settings& s_;
    sim::RegisterBank& bank_;
    Clock::time_point deadline_;
    long long requests_ = 0;
};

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

int serve_tcp(const Settings& s, sim::RegisterBank& bank, Clock::time_point deadline)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", s.port);
    const int listener = ctx != nullptr ? modbus_tcp_listen(ctx, 1) : -1;
    if (listener < 0) {
        std::fprintf(stderr, "metersim: cannot listen on 127.0.0.1:%d: %s\n", s.port, modbus_strerror(errno));
        return 1;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    const int port = ntohs(bound.sin_port);
    if (!s.port_file.empty() && !write_port_file(s.port_file, port)) {
        std::fprintf(stderr, "metersim: cannot write %s: %s\n", s.port_file.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("metersim: listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    int listen_fd = listener;
    while (Clock::now() < deadline) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listen_fd, &ready);
        timeval wait{0, 200000};
        if (select(listen_fd + 1, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        if (modbus_tcp_accept(ctx, &listen_fd) < 0)
            continue;
        Slave(ctx, s, bank, deadline).serve();
        ::close(modbus_get_socket(ctx));
        modbus_set_socket(ctx, -1);
    }
    ::close(listen_fd);
    modbus_free(ctx);
    return 0;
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
    if (!parse(argc, argv, s, error)) {
        std::fprintf(stderr, "metersim: %s\n", error.c_str());
        usage(stderr);
        return 2;
    }
    sim::RegisterBank bank;
    try {
        bank = s.registers.empty() ? sim::RegisterBank::live_installation() : sim::load_register_file(s.registers);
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
