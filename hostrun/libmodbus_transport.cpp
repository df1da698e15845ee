// Modbus TCP and RTU through libmodbus. Requests go out with
// modbus_send_raw_request and replies come back whole through
// modbus_receive_confirmation, so that the master sees the meter's own reply
// frame (a write's echo included) rather than libmodbus's summary of it.
#include "hostrun/libmodbus_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <modbus.h>
#include <netdb.h>
#include <sys/socket.h>

#include "modbus/frame.h"
#include "modbus/rtu_silence.h"

namespace hostrun {

namespace {

using Clock = std::chrono::steady_clock;

class LibmodbusTransport : public Transport {
public:
    ~LibmodbusTransport() override { drop(); }

    bool open(std::string& reason) override { return connect(reason); }

    void exchange(int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out) override
    {
        out.sent.clear();
        out.received.clear();
        out.pdu_length = 0;
        out.reason.clear();
        std::string reason;
        if (ctx_ == nullptr && !connect(reason)) {
            fail(out, Outcome::line_failed, "cannot reconnect: " + reason);
            return;
        }
        // libmodbus frames raw requests itself; the frame the transport
        // builds is what goes over the line, for the trace and the check.
        std::uint8_t raw[1 + modbus::kMaxPdu];
        raw[0] = static_cast<std::uint8_t>(slave);
        modbus_set_slave(ctx_, slave);
        std::memcpy(raw + 1, pdu, length);
        modbus::Frame request;
        request.unit = raw[0];
        request.pdu = pdu;
        request.pdu_length = length;
        // Bytes that came in since the last exchange belong to no request.
        modbus_flush(ctx_);
        before_send();
        std::uint8_t frame[modbus::kMaxTcpFrame];
        out.sent.assign(frame, frame + build_frame(request, frame));
        out.sent_at = Clock::now();
        if (modbus_send_raw_request(ctx_, raw, static_cast<int>(length + 1)) < 0) {
            fail(out, Outcome::line_failed, modbus_strerror(errno));
            drop();
            return;
        }
        std::uint8_t adu[MODBUS_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx_, adu);
        const int error = errno;
        line_quiet_since_ = Clock::now();
        if (n < 0) {
            receive_failed(out, error);
            return;
        }
        out.received.assign(adu, adu + n);
        modbus::Frame reply;
        const modbus::FrameStatus status = check_reply(request, adu, static_cast<std::size_t>(n), reply, out.reason);
        if (status != modbus::FrameStatus::ok) {
            out.outcome = status == modbus::FrameStatus::crc_error ? Outcome::crc_error : Outcome::bad_reply;
            modbus_flush(ctx_);
            return;
        }
        std::memcpy(out.pdu, reply.pdu, reply.pdu_length);
        out.pdu_length = reply.pdu_length;
        out.outcome = Outcome::reply;
    }

protected:
    explicit LibmodbusTransport(int timeout_ms) : timeout_ms_(timeout_ms) {}

    // A new, unconnected context; nullptr with the reason when the settings
    // cannot make one.
    virtual modbus_t* create(std::string& reason) = 0;
    // The request's frame as the line carries it; its length.
    virtual std::size_t build_frame(const modbus::Frame& request, std::uint8_t* frame) const = 0;
    // Whether a received frame is a whole reply from the slave the request
    // went to; `reply` then holds its PDU.
    virtual modbus::FrameStatus check_reply(const modbus::Frame& request, const std::uint8_t* frame,
                                            std::size_t length, modbus::Frame& reply,
                                            std::string& reason) const = 0;
    virtual void before_send() {}
    // Whether a reply that comes after its time-out could still be taken for
    // the answer to a later request.
    virtual bool drop_after_timeout() const { return false; }

    int timeout_ms_;
    Clock::time_point line_quiet_since_ = Clock::now();

private:
    bool connect(std::string& reason)
    {
        drop();
        modbus_t* ctx = create(reason);
        if (ctx == nullptr)
            return false;
        modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout_ms_ / 1000),
                                    static_cast<std::uint32_t>(timeout_ms_ % 1000) * 1000u);
        if (modbus_connect(ctx) < 0) {
            reason = std::strerror(errno);
            modbus_free(ctx);
            return false;
        }
        ctx_ = ctx;
        line_quiet_since_ = Clock::now();
        return true;
    }

    void drop()
    {
        if (ctx_ == nullptr)
            return;
        modbus_close(ctx_);
        modbus_free(ctx_);
        ctx_ = nullptr;
    }

    void fail(Exchange& out, Outcome outcome, const std::string& reason)
    {
        out.outcome = outcome;
        out.reason = reason;
    }

    void receive_failed(Exchange& out, int error)
    {
        switch (error) {
        case ETIMEDOUT:
            fail(out, Outcome::timeout, "");
            if (drop_after_timeout()) {
                drop();
                return;
            }
            break;
        case EMBBADCRC: fail(out, Outcome::crc_error, "CRC error"); break;
        case EMBBADDATA:
        case EMBMDATA:
        case EMBBADSLAVE: fail(out, Outcome::bad_reply, modbus_strerror(error)); break;
        default:
            // The connection or the port is gone; the next request opens it anew.
            fail(out, Outcome::line_failed, modbus_strerror(error));
            drop();
            return;
        }
        // Whatever part of a late or broken reply is still coming must not be
        // taken for the answer to the next request.
        modbus_flush(ctx_);
    }

    modbus_t* ctx_ = nullptr;
};

class TcpTransport : public LibmodbusTransport {
public:
    TcpTransport(const std::string& server, const std::string& port, int timeout_ms)
        : LibmodbusTransport(timeout_ms), server_(server), port_(port)
    {
    }

    std::string describe() const override { return server_ + ":" + port_; }

protected:
    modbus_t* create(std::string& reason) override
    {
        // Resolved here first: libmodbus reports a name it cannot resolve as
        // a refused connection.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(server_.c_str(), port_.c_str(), &hints, &found);
        if (rc != 0) {
            reason = gai_strerror(rc);
            return nullptr;
        }
        freeaddrinfo(found);
        modbus_t* ctx = modbus_new_tcp_pi(server_.c_str(), port_.c_str());
        if (ctx == nullptr)
            reason = std::strerror(errno);
        return ctx;
    }

    std::size_t build_frame(const modbus::Frame& request, std::uint8_t* frame) const override
    {
        // libmodbus sends raw requests with transaction id 0.
        return modbus::build_tcp_frame(0, request.unit, request.pdu, request.pdu_length, frame);
    }

    // Raw requests all carry transaction id 0, so a late reply cannot be told
    // from the next one's: a fresh connection cannot receive it at all.
    bool drop_after_timeout() const override { return true; }

    modbus::FrameStatus check_reply(const modbus::Frame& request, const std::uint8_t* frame, std::size_t length,
                                    modbus::Frame& reply, std::string& reason) const override
    {
        return modbus::check_tcp_reply(request, frame, length, reply, reason);
    }

private:
    std::string server_;
    std::string port_;
};

class RtuTransport : public LibmodbusTransport {
public:
    RtuTransport(const std::string& device, int baud, char parity, int timeout_ms)
        : LibmodbusTransport(timeout_ms), device_(device), baud_(baud), parity_(parity),
          gap_(modbus::rtu_silence(baud, parity))
    {
    }

    std::string describe() const override
    {
        return device_ + " " + std::to_string(baud_) + " 8" + std::string(1, parity_) + "1";
    }

protected:
    modbus_t* create(std::string& reason) override
    {
        modbus_t* ctx = modbus_new_rtu(device_.c_str(), baud_, parity_, 8, 1);
        if (ctx == nullptr)
            reason = std::strerror(errno);
        return ctx;
    }

    std::size_t build_frame(const modbus::Frame& request, std::uint8_t* frame) const override
    {
        return modbus::build_rtu_frame(request.unit, request.pdu, request.pdu_length, frame);
    }

    modbus::FrameStatus check_reply(const modbus::Frame& request, const std::uint8_t* frame, std::size_t length,
                                    modbus::Frame& reply, std::string& reason) const override
    {
        return modbus::check_rtu_reply(request, frame, length, reply, reason);
    }

    // Meters sharing the line take 3.5 quiet characters as the end of a
    // frame; libmodbus sends as soon as it is asked, so the gap is kept here.
    void before_send() override
    {
        const auto ready = line_quiet_since_ + gap_;
        if (Clock::now() < ready)
            std::this_thread::sleep_until(ready);
    }

private:
    std::string device_;
    int baud_;
    char parity_;
    std::chrono::microseconds gap_;
};

} // namespace

std::unique_ptr<Transport> make_tcp_transport(const std::string& server, const std::string& port, int timeout_ms)
{
    return std::make_unique<TcpTransport>(server, port, timeout_ms);
}

std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int timeout_ms)
{
    return std::make_unique<RtuTransport>(device, baud, parity, timeout_ms);
}

} // namespace hostrun
