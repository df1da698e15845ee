#include "hostrun/rtu_transport.h"

#include <algorithm>

#include <termios.h>

#include "hostrun/serial_port.h"
#include "hostrun/stream_transport.h"
#include "modbus/pdu.h"
#include "modbus/rtu_silence.h"

namespace hostrun {

namespace {

// A reply whose function has no length known here ends at the line's
// silence; serial adapters hand bytes on in bursts a few milliseconds
// apart, so that silence is taken as at least this long.
constexpr std::chrono::milliseconds kLeastEndGap{50};

// After an exchange that did not end with the reply asked for, the line is
// drained until it has been quiet this long at least: a meter that missed
// the time-out answers soon after it, and its reply must be dropped rather
// than taken for the next request's.
constexpr std::chrono::milliseconds kLeastDrainQuiet{100};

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

    // RTU has no transaction ids: whatever comes in before the request is
    // sent belongs to no request (the rest of a late reply, a second copy of
    // one, another master's traffic) and is dropped. Meters sharing the line
    // take 3.5 quiet characters as the end of a frame, so the request waits
    // until the line has been quiet that long; after an exchange that went
    // wrong, until it has been quiet long enough for a late reply to have
    // come and gone. Both waits are bounded by the request time-out, and a
    // stop ends them (the send that follows sees it).
    void before_send(int fd) override
    {
        if (unsettled_) {
            const Clock::time_point now = Clock::now();
            drop_until_quiet(fd, now, drain_quiet(), now + std::chrono::milliseconds(timeout_ms()));
            unsettled_ = false;
        } else {
            drop_until_quiet(fd, line_quiet_since_, gap_, Clock::now() + std::chrono::milliseconds(timeout_ms()));
        }
        // A frame that began before the request goes out is no reply to it.
        tcflush(fd, TCIFLUSH);
    }

    std::size_t build_frame(modbus::Frame& request, std::uint8_t* frame) override
    {
        return modbus::build_rtu_frame(request.unit, request.pdu, request.pdu_length, frame);
    }

    // A whole frame that cannot answer this request (from another slave
    // address, or of another function, register count or echo: a late or
    // doubled reply to an earlier request, another master's traffic) is
    // dropped, and the wait goes on within the same deadline. Should nothing
    // else come, the last such frame is what came, judged as before.
    void receive(const modbus::Frame& request, Clock::time_point deadline, Exchange& out) override
    {
        std::uint8_t bytes[modbus::kMaxRtuFrame];
        Exchange skipped;
        bool skipped_one = false;
        for (;;) {
            const FrameRead r = read_frame(bytes, sizeof bytes, deadline);
            line_quiet_since_ = Clock::now();
            if (r.status == IoStatus::timed_out && r.length == 0 && skipped_one) {
                copy_judged(skipped, out);
                break;
            }
            out.received.assign(bytes, bytes + r.length);
            if (!judge(request, bytes, r, out))
                break;
            copy_judged(out, skipped);
            skipped_one = true;
        }
        // A time-out, a broken frame or a reply that is not the one asked
        // for leaves the line in doubt until it has been drained.
        unsettled_ = out.outcome != Outcome::reply && out.outcome != Outcome::exception;
    }

    // Sets `out` for the frame read; true when it is a whole frame that
    // cannot answer `request`.
    bool judge(const modbus::Frame& request, const std::uint8_t* bytes, const FrameRead& r, Exchange& out)
    {
        if (r.status != IoStatus::done) {
            io_failed(out, r.status, what_came(r.length), r.error);
            return false;
        }
        modbus::Frame reply;
        if (r.framing != modbus::FrameStatus::ok) {
            out.outcome = Outcome::bad_reply;
            out.reason = modbus::frame_status_reason(r.framing);
            return false;
        }
        const modbus::FrameStatus status = modbus::check_rtu_reply(request, bytes, r.length, reply, out.reason);
        take(status, reply, out);
        if (status == modbus::FrameStatus::other_unit)
            return true;
        std::string mismatch;
        return status == modbus::FrameStatus::ok &&
               modbus::check_reply(request.pdu, request.pdu_length, reply.pdu, reply.pdu_length, mismatch) ==
                   modbus::ReplyStatus::mismatch;
    }

    // What came and how it was judged, from one exchange to another.
    static void copy_judged(const Exchange& from, Exchange& to)
    {
        to.outcome = from.outcome;
        to.reason = from.reason;
        to.received = from.received;
        std::copy(from.pdu, from.pdu + from.pdu_length, to.pdu);
        to.pdu_length = from.pdu_length;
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
    std::chrono::microseconds drain_quiet() const
    {
        return std::max<std::chrono::microseconds>(kLeastDrainQuiet, gap_);
    }

    // Reads and drops what comes until the line has been quiet for `quiet`
    // since `last_byte`, or until `limit`.
    void drop_until_quiet(int fd, Clock::time_point last_byte, std::chrono::microseconds quiet,
                          Clock::time_point limit)
    {
        std::uint8_t bytes[modbus::kMaxRtuFrame];
        for (;;) {
            const Clock::time_point quiet_at = last_byte + quiet;
            if (Clock::now() >= quiet_at || Clock::now() >= limit)
                return;
            std::size_t got = 0;
            const IoStatus status = read_some(fd, bytes, sizeof bytes, std::min(quiet_at, limit), got);
            if (status == IoStatus::done)
                last_byte = Clock::now();
            else if (status != IoStatus::timed_out)
                return;
        }
    }

    std::string device_;
    int baud_;
    char parity_;
    int stop_bits_;
    std::chrono::microseconds gap_;
    termios saved_{};
    Clock::time_point line_quiet_since_ = Clock::now();
    bool unsettled_ = false;
};

} // namespace

std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int stop_bits,
                                              int timeout_ms)
{
    return std::make_unique<RtuTransport>(device, baud, parity, stop_bits, timeout_ms);
}

} // namespace hostrun
