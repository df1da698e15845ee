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

#include "hostrun/rtu_timing.h"

namespace hostrun {

namespace {

using Clock = std::chrono::steady_clock;

class LibmodbusTransport : public Transport {
public:
    ~LibmodbusTransport() override { drop(); }

    bool open(std::string& reason) override { return connect(reason); }

    void exchange(const std::uint8_t* pdu, std::size_t length, Exchange& out) override
    {
        out.sent.clear();
        out.received.clear();
        out.pdu_length = 0;
        out.reason.clear();
        std::string reason;
        if (ctx_ == nullptr && !connect(reason)) {
            fail(out, Outcome::link_error, "cannot reconnect: " + reason);
            return;
        }
        std::uint8_t raw[1 + sim::kMaxPdu];
        raw[0] = static_cast<std::uint8_t>(slave_);
        std::memcpy(raw + 1, pdu, length);
        // Bytes that came in since the last exchange belong to no request.
        modbus_flush(ctx_);
        before_send();
        out.sent = frame(raw, length + 1);
        out.sent_at = Clock::now();
        if (modbus_send_raw_request(ctx_, raw, static_cast<int>(length + 1)) < 0) {
            fail(out, Outcome::link_error, modbus_strerror(errno));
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
        const int header = modbus_get_header_length(ctx_);
        const int body = n - header - trailer_length();
        if (n == 0 || body < 1 || !header_matches(adu, out.reason)) {
            if (out.reason.empty())
                out.reason = "a frame too short to be a reply";
            out.outcome = Outcome::bad_reply;
            modbus_flush(ctx_);
            return;
        }
        std::memcpy(out.pdu, adu + header, static_cast<std::size_t>(body));
        out.pdu_length = static_cast<std::size_t>(body);
        out.outcome = Outcome::reply;
    }

protected:
    LibmodbusTransport(int slave, int timeout_ms) : slave_(slave), timeout_ms_(timeout_ms) {}

    // A new, unconnected context; nullptr with the reason when the settings
    // cannot make one.
    virtual modbus_t* create(std::string& reason) = 0;
    // The request as the line carries it, for the trace.
    virtual std::vector<std::uint8_t> frame(const std::uint8_t* raw, std::size_t length) const = 0;
    virtual int trailer_length() const { return 0; }
    virtual bool header_matches(const std::uint8_t* adu, std::string& reason) const = 0;
    virtual void before_send() {}
    // Whether a reply that comes after its time-out could still be taken for
    // the answer to a later request.
    virtual bool drop_after_timeout() const { return false; }

    int slave_;
    int timeout_ms_;
    Clock::time_point line_quiet_since_ = Clock::now();

private:
    bool connect(std::string& reason)
    {
        drop();
        modbus_t* ctx = create(reason);
        if (ctx == nullptr)
            return false;
        modbus_set_slave(ctx, slave_);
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
            fail(out, Outcome::link_error, modbus_strerror(error));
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
    TcpTransport(const std::string& host, const std::string& port, int slave, int timeout_ms)
        : LibmodbusTransport(slave, timeout_ms), host_(host), port_(port)
    {
    }

    std::string describe() const override { return host_ + ":" + port_; }

protected:
    modbus_t* create(std::string& reason) override
    {
        // Resolved here first: libmodbus reports a name it cannot resolve as
        // a refused connection.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
        if (rc != 0) {
            reason = gai_strerror(rc);
            return nullptr;
        }
        freeaddrinfo(found);
        modbus_t* ctx = modbus_new_tcp_pi(host_.c_str(), port_.c_str());
        if (ctx == nullptr)
            reason = std::strerror(errno);
        return ctx;
    }

    std::vector<std::uint8_t> frame(const std::uint8_t* raw, std::size_t length) const override
    {
        // libmodbus sends raw requests with transaction id 0 and protocol id 0.
        std::vector<std::uint8_t> out(6 + length, 0);
        sim::put_be16(&out[4], static_cast<std::uint16_t>(length));
        std::copy(raw, raw + length, out.begin() + 6);
        return out;
    }

    // Raw requests all carry transaction id 0, so a late reply cannot be told
    // from the next one's: a fresh connection cannot receive it at all.
    bool drop_after_timeout() const override { return true; }

    bool header_matches(const std::uint8_t* adu, std::string& reason) const override
    {
        if (adu[2] != 0 || adu[3] != 0) {
            reason = "not a Modbus TCP frame (protocol id is not 0)";
            return false;
        }
        if (adu[6] != slave_) {
            reason = "reply from unit " + std::to_string(adu[6]);
            return false;
        }
        return true;
    }

private:
    std::string host_;
    std::string port_;
};

class RtuTransport : public LibmodbusTransport {
public:
    RtuTransport(const std::string& device, int baud, char parity, int slave, int timeout_ms)
        : LibmodbusTransport(slave, timeout_ms), device_(device), baud_(baud), parity_(parity),
          gap_(rtu_frame_gap(baud, parity))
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

    std::vector<std::uint8_t> frame(const std::uint8_t* raw, std::size_t length) const override
    {
        std::vector<std::uint8_t> out(raw, raw + length);
        const std::uint16_t crc = sim::crc16(raw, length);
        out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
        return out;
    }

    int trailer_length() const override { return 2; }

    bool header_matches(const std::uint8_t* adu, std::string& reason) const override
    {
        if (adu[0] != slave_) {
            reason = "reply from slave " + std::to_string(adu[0]);
            return false;
        }
        return true;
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

std::unique_ptr<Transport> make_tcp_transport(const std::string& host, const std::string& port, int slave,
                                              int timeout_ms)
{
    return std::make_unique<TcpTransport>(host, port, slave, timeout_ms);
}

std::unique_ptr<Transport> make_rtu_transport(const std::string& device, int baud, char parity, int slave,
                                              int timeout_ms)
{
    return std::make_unique<RtuTransport>(device, baud, parity, slave, timeout_ms);
}

} // namespace hostrun
