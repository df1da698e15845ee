#include "hostrun/stream_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "hostrun/stop_request.h"

namespace hostrun {

std::string what_came(std::size_t bytes)
{
    return bytes == 0 ? std::string("nothing came") : std::to_string(bytes) + " bytes of a frame came";
}

StreamTransport::StreamTransport(int timeout_ms) : timeout_(timeout_ms) {}

// Subclasses release what they changed in their own destructors' stead: by
// the time this one runs, they are gone, so the descriptor only closes.
StreamTransport::~StreamTransport()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool StreamTransport::open(std::string& reason)
{
    drop();
    fd_ = connect(reason);
    return fd_ >= 0;
}

void StreamTransport::drop()
{
    if (fd_ < 0)
        return;
    release(fd_);
    ::close(fd_);
    fd_ = -1;
    ahead_length_ = 0;
}

void StreamTransport::exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out)
{
    out.sent.clear();
    out.received.clear();
    out.pdu_length = 0;
    out.reason.clear();
    out.sent_at = Clock::now();
    loss_ = Loss::none;
    if (stop_requested()) {
        io_failed(out, IoStatus::interrupted, "");
        return;
    }
    std::string reason;
    if (fd_ < 0 && !open(reason)) {
        out.outcome = Outcome::line_failed;
        out.reason = "cannot reconnect: " + reason;
        return;
    }
    before_send(fd_);
    modbus::Frame request;
    request.unit = static_cast<std::uint8_t>(slave);
    request.pdu = pdu;
    request.pdu_length = length;
    std::uint8_t frame[modbus::kMaxTcpFrame];
    out.sent.assign(frame, frame + build_frame(request, frame));
    out.sent_at = Clock::now();
    const Clock::time_point deadline = out.sent_at + timeout_;
    std::size_t written = 0;
    const IoStatus sent = write_all(fd_, descriptor(), out.sent.data(), out.sent.size(), deadline, written);
    if (sent != IoStatus::done) {
        if (written == 0 && (sent == IoStatus::failed || sent == IoStatus::closed))
            loss_ = Loss::before_request;
        io_failed(out, sent, "the request could not be sent whole", errno);
        return;
    }
    receive(request, deadline, out);
    if (out.outcome == Outcome::line_failed && out.received.empty())
        loss_ = Loss::before_reply;
}

std::size_t StreamTransport::take_ahead(std::uint8_t* bytes, std::size_t room)
{
    const std::size_t n = std::min(ahead_length_, room);
    std::memcpy(bytes, ahead_, n);
    ahead_length_ -= n;
    std::memmove(ahead_, ahead_ + n, ahead_length_);
    return n;
}

void StreamTransport::keep_ahead(const std::uint8_t* bytes, std::size_t length)
{
    // The frame that took these bytes came out of a buffer of the same size.
    ahead_length_ = std::min(length, sizeof ahead_);
    std::memcpy(ahead_, bytes, ahead_length_);
}

StreamTransport::FrameRead StreamTransport::read_frame(std::uint8_t* bytes, std::size_t room,
                                                       Clock::time_point deadline)
{
    FrameRead r;
    r.length = take_ahead(bytes, room);
    Clock::time_point last_byte = Clock::now();
    // Every pass reads at least one byte or ends, and `room` bounds the bytes.
    for (;;) {
        const std::size_t whole = frame_length(bytes, r.length, r.framing);
        const bool known = whole != 0 && whole != modbus::kRtuLengthUnknown;
        const bool by_silence = whole == modbus::kRtuLengthUnknown;
        if (r.framing != modbus::FrameStatus::ok)
            return r;
        if (known && r.length >= whole) {
            keep_ahead(bytes + whole, r.length - whole);
            r.length = whole;
            return r;
        }
        if ((known && whole > room) || r.length >= room) {
            r.framing = modbus::FrameStatus::too_long;
            return r;
        }
        // What has come, on a line that keeps what a read takes past its
        // frame; else only what the frame itself takes, so that the next
        // frame stays whole for the next read.
        const std::size_t wanted = reads_ahead() ? room
                                   : known       ? whole
                                   : by_silence  ? room
                                                 : std::max(prefix_length(), r.length + 1);
        const Clock::time_point until = by_silence ? std::min(deadline, last_byte + end_gap()) : deadline;
        std::size_t got = 0;
        const IoStatus status = read_some(fd_, bytes + r.length, std::min(wanted, room) - r.length, until, got);
        if (status == IoStatus::timed_out && by_silence && until < deadline)
            return r; // the line fell silent: the frame is over
        if (status != IoStatus::done) {
            r.status = status;
            r.error = errno;
            return r;
        }
        r.length += got;
        last_byte = Clock::now();
    }
}

void StreamTransport::io_failed(Exchange& out, IoStatus status, const std::string& came, int error)
{
    switch (status) {
    case IoStatus::timed_out:
        out.outcome = Outcome::timeout;
        out.reason = came;
        return;
    case IoStatus::interrupted:
        out.outcome = Outcome::interrupted;
        out.reason = "interrupted by a signal";
        return;
    case IoStatus::closed:
        out.outcome = Outcome::line_failed;
        out.reason = closed_text();
        break;
    case IoStatus::failed:
    case IoStatus::done:
        out.outcome = Outcome::line_failed;
        out.reason = std::strerror(error);
        break;
    }
    // The connection or the port is gone; the next request opens it anew.
    drop();
}

void StreamTransport::take(modbus::FrameStatus status, const modbus::Frame& reply, Exchange& out)
{
    if (status != modbus::FrameStatus::ok) {
        out.outcome = status == modbus::FrameStatus::crc_error ? Outcome::crc_error : Outcome::bad_reply;
        return;
    }
    std::memcpy(out.pdu, reply.pdu, reply.pdu_length);
    out.pdu_length = reply.pdu_length;
    out.outcome = Outcome::reply;
}

} // namespace hostrun
