#include "hostrun/rtu_transport.h"

#include <algorithm>

#include <termios.h>

#include "hostrun/serial_port.h"
#include "hostrun/stop_request.h"
#include "hostrun/stream_transport.h"
#include "modbus/rtu_silence.h"

namespace hostrun {

namespace {

// A reply whose function has no length known here ends at the line's
// silence; serial adapters hand bytes on in bursts a few milliseconds
// apart, so that silence is taken as at least this long.
constexpr std::chrono::milliseconds kLeastEndGap{50};

class RtuTransport : public StreamTransport {
public:
    RtuTransport(const std::string& device, int baud, char parity, int stop_bits, int timeout_ms)
        : StreamTransport(timeout_ms), device_(device), baud_(baud), parity_(parity), stop_bits_(stop_bits),
          gap_(modbus::rtu_silence(baud, parity, stop_bits))
    {
    }

    ~RtuTransport() override { drop(); }

    std::string describe() const override
    {
        return device_ + " " + std::to_string(baud_) + " 8" + std::string(1, parity_) + std::to_string(stop_bits_);
    }

protected:
    int connect(std::string& reason) override
    {
        const int fd = open_serial(device_, baud_, parity_, stop_bits_, saved_, reason);
        line_quiet_since_ = Clock::now();
        return fd;
    }

    void release(int fd) override { tcsetattr(fd, TCSANOW, &saved_); }

    // Bytes that came in since the last exchange belong to no request (the
    // rest of a late reply, another master's traffic). Meters sharing the
    // line take 3.5 quiet characters as the end of a frame, so the request
    // waits for them.
    void before_send(int fd) override
    {
        tcflush(fd, TCIFLUSH);
        // A stop ends the silence too; the send that follows sees it.
        wait_unless_stopped(line_quiet_since_ + gap_);
    }

    std::size_t build_frame(modbus::Frame& request, std::uint8_t* frame) override
    {
        return modbus::build_rtu_frame(request.unit, request.pdu, request.pdu_length, frame);
    }

    void receive(const modbus::Frame& request, Clock::time_point deadline, Exchange& out) override
    {
        std::uint8_t bytes[modbus::kMaxRtuFrame];
        const FrameRead r = read_frame(bytes, sizeof bytes, deadline);
        line_quiet_since_ = Clock::now();
        out.received.assign(bytes, bytes + r.length);
        if (r.status != IoStatus::done) {
            io_failed(out, r.status, what_came(r.length), r.error);
            return;
        }
        modbus::Frame reply;
        if (r.framing != modbus::FrameStatus::ok) {
            out.outcome = Outcome::bad_reply;
            out.reason = modbus::frame_status_reason(r.framing);
            return;
        }
        take(modbus::check_rtu_reply(request, bytes, r.length, reply, out.reason), reply, out);
    }

    std::size_t frame_length(const std::uint8_t* bytes, std::size_t have, modbus::FrameStatus&) const override
    {
        return modbus::rtu_reply_length(bytes, have);
    }

    // Address, function and a read's byte count.
    std::size_t prefix_length() const override { return 3; }

    std::chrono::milliseconds end_gap() const override
    {
        return std::max(kLeastEndGap, std::chrono::ceil<std::chrono::milliseconds>(gap_));
    }

    std::string closed_text() const override { return "the serial device " + device_ + " is gone"; }

private:
    std::string device_;
    int baud_;
    char parity_;
    int stop_bits_;
    std::chrono::microseconds gap_;
    termios saved_{};
    Clock::time_point line_quiet_since_ = Clock::now();
};

} // namespace

std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int stop_bits,
                                              int timeout_ms)
{
    return std::make_unique<RtuTransport>(device, baud, parity, stop_bits, timeout_ms);
}

} // namespace hostrun
