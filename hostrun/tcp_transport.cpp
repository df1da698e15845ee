#include "hostrun/tcp_transport.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostrun/host_lookup.h"
#include "hostrun/stream_transport.h"

namespace hostrun {

namespace {

class TcpTransport : public StreamTransport {
public:
    TcpTransport(const std::string& server, const std::string& port, int timeout_ms)
        : StreamTransport(timeout_ms), server_(server), port_(port)
    {
    }

    std::string describe() const override { return server_ + ":" + port_; }
    void exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out) override;

protected:
    int connect(std::string& reason) override;

    std::size_t build_frame(modbus::Frame& request, std::uint8_t* frame) override
    {
        request.transaction = next_transaction_++;
        ++sent_on_connection_;
        return modbus::build_tcp_frame(request.transaction, request.unit, request.pdu, request.pdu_length, frame);
    }

    void receive(const modbus::Frame& request, Clock::time_point deadline, Exchange& out) override;

    std::size_t frame_length(const std::uint8_t* bytes, std::size_t have, modbus::FrameStatus& framing) const override
    {
        std::size_t length = 0;
        if (have < modbus::kTcpLengthPrefix)
            return 0;
        framing = modbus::tcp_frame_length(bytes, length);
        return length;
    }

    std::size_t prefix_length() const override { return modbus::kTcpLengthPrefix; }
    std::string closed_text() const override { return "the gateway closed the connection"; }
    Descriptor descriptor() const override { return Descriptor::socket; }
    bool reads_ahead() const override { return true; }

private:
    // One address of the server: a connected socket, or -1 with the reason.
    int connect_to(const addrinfo& at, std::string& reason);
    // Waits for a connect that is under way; false with the reason when it fails.
    bool finish_connect(int fd, std::string& reason);

    // Whether the connection is to be looked at before a request goes out:
    // before every write, and before a read once it has been idle a while.
    bool worth_a_look(const std::uint8_t* pdu) const;

    std::string server_;
    std::string port_;
    Clock::time_point last_exchange_ = Clock::now();
    std::uint16_t next_transaction_ = 1;
    // Requests sent on the connection, the one under way included: their
    // ids are the ones a late reply may carry.
    unsigned sent_on_connection_ = 0;
};

int TcpTransport::connect(std::string& reason)
{
    const AddressList found =
        look_up(server_, port_, Clock::now() + std::chrono::milliseconds(timeout_ms()), timeout_ms(), reason);
    int fd = -1;
    for (const addrinfo* at = found.get(); at != nullptr && fd < 0; at = at->ai_next)
        fd = connect_to(*at, reason);
    sent_on_connection_ = 0;
    return fd;
}

int TcpTransport::connect_to(const addrinfo& at, std::string& reason)
{
    const int fd = ::socket(at.ai_family, at.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at.ai_protocol);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, at.ai_addr, at.ai_addrlen) < 0 && !finish_connect(fd, reason)) {
        ::close(fd);
        return -1;
    }
    // Requests are small and each waits for its reply: send them at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool TcpTransport::finish_connect(int fd, std::string& reason)
{
    if (errno != EINPROGRESS) {
        reason = std::strerror(errno);
        return false;
    }
    const IoStatus ready = wait_ready(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(timeout_ms()));
    if (ready == IoStatus::timed_out || ready == IoStatus::interrupted) {
        reason = ready == IoStatus::timed_out ? "no answer within " + std::to_string(timeout_ms()) + " ms"
                                              : std::string("interrupted by a signal");
        return false;
    }
    if (ready == IoStatus::failed) {
        reason = std::strerror(errno);
        return false;
    }
    // Connected, or refused: a connect that failed leaves its error for the
    // next read, which reports it as errno (the same number read with
    // SO_ERROR is the kernel's own, which an emulator does not translate).
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
        return true;
    char byte = 0;
    reason = std::strerror(::read(fd, &byte, 1) < 0 ? errno : ENOTCONN);
    return false;
}

// Gateways close a connection that has been idle for a time-out of their
// own. A connection idle for this long is looked at before a read goes out
// on it; within a round and between rounds at --interval 0 none is.
constexpr std::chrono::milliseconds kIdleBeforeALook(50);

bool is_read(const std::uint8_t* pdu) { return pdu[0] == modbus::kReadHoldingRegisters; }

// Whether the other end has closed the connection (a FIN or a reset came),
// asked without waiting and without taking any byte that has come.
bool peer_closed(int fd)
{
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool TcpTransport::worth_a_look(const std::uint8_t* pdu) const
{
    return descriptor_fd() >= 0 && (!is_read(pdu) || Clock::now() - last_exchange_ >= kIdleBeforeALook);
}

// A request never goes out on a connection found closed. A read whose
// connection was lost before any byte of its reply goes again once on a new
// connection: reading registers twice does no harm. A write goes again only
// when none of its request left, since the meter may have carried out one
// that did.
void TcpTransport::exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out)
{
    if (worth_a_look(pdu) && peer_closed(descriptor_fd()))
        drop();
    StreamTransport::exchange(slave, pdu, length, out);
    if (loss() == Loss::before_request || (loss() == Loss::before_reply && is_read(pdu)))
        StreamTransport::exchange(slave, pdu, length, out);
    last_exchange_ = Clock::now();
}

// "nothing came", or what came besides the late replies to earlier requests
// that were read and dropped: "nothing came but a late reply to transaction
// 3, dropped".
std::string what_came_besides(std::size_t bytes, const std::vector<std::uint16_t>& late)
{
    std::string text = what_came(bytes);
    if (late.empty())
        return text;
    text += bytes == 0 ? " but " : " after ";
    text += late.size() == 1 ? "a late reply to transaction " : "late replies to transactions ";
    for (std::size_t k = 0; k < late.size(); ++k)
        text += (k > 0 ? ", " : "") + std::to_string(late[k]);
    return text + ", dropped";
}

void TcpTransport::receive(const modbus::Frame& request, Clock::time_point deadline, Exchange& out)
{
    std::vector<std::uint16_t> late;
    // Each pass reads one whole frame or ends the exchange; the deadline
    // bounds them.
    for (;;) {
        std::uint8_t bytes[modbus::kMaxTcpFrame];
        const FrameRead r = read_frame(bytes, sizeof bytes, deadline);
        out.received.assign(bytes, bytes + r.length);
        if (r.status != IoStatus::done) {
            io_failed(out, r.status, what_came_besides(r.length, late), r.error);
            // A frame cut off part-way leaves the stream without a start to
            // find the next one by.
            if (r.length > 0)
                drop();
            return;
        }
        if (r.framing != modbus::FrameStatus::ok) {
            out.outcome = Outcome::bad_reply;
            out.reason = modbus::frame_status_reason(r.framing);
            drop();
            return;
        }
        modbus::Frame reply;
        const modbus::FrameStatus status = modbus::check_tcp_reply(request, bytes, r.length, reply, out.reason);
        if (status == modbus::FrameStatus::other_transaction &&
            modbus::earlier_transaction(reply.transaction, request.transaction, sent_on_connection_ - 1)) {
            late.push_back(reply.transaction);
            out.reason.clear();
            continue;
        }
        take(status, reply, out);
        return;
    }
}

} // namespace

std::unique_ptr<Transport> make_tcp_transport(const std::string& server, const std::string& port, int timeout_ms)
{
    return std::make_unique<TcpTransport>(server, port, timeout_ms);
}

} // namespace hostrun
