#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "hostrun/transport.h"
#include "modbus/protocol.h"
#include "standin/host.h"

namespace hostrun {

// A request the device issued and the master has not carried out yet.
struct Request {
    enum Kind { read, write_single, write_multiple };
    Kind kind = read;
    int start = 0;
    int count = 0;
    std::uint16_t values[modbus::kMaxWriteRegisters] = {};
    // The device's request_state when it asked: what the reply will answer.
    int state = 0;
};

// What the trace and the summary learn of each exchange.
struct ExchangeReport {
    const Request& request;
    const Exchange& exchange;
    std::chrono::microseconds elapsed;
    // 0 for the request's first try, then 1, 2, ... for each retry.
    int retry = 0;
};

// "read (141,2)", "write 40=1234", "write 40=1,2,3".
std::string describe(const Request& request);

// Sends one request PDU to `slave` over `transport` and checks what came
// back against the request: a reply of the wrong function or length is a bad
// reply, a refusal an exception; `out` holds the outcome and the reply.
void checked_exchange(Transport& transport, int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out);

// Whether another try of the request may bring the reply: after a time-out
// or a reply that failed its check (CRC, bad reply), not after a refusal or
// a failed line.
bool worth_a_retry(Outcome outcome);

// The runner's Modbus master over one transport. Installed as the stand-in's
// standin::Host, it takes the framework's side for the device: the device
// asks for registers through the framework (every such call lands here), and
// hands its records over the same way. The master queues the request, and
// `pump` carries it out after the device call has returned, hands the
// reply's words to process_payload and goes on with whatever the device asks
// next. A request that timed out or failed its check is sent again, up to
// `retries` times; a request still without a good reply ends the exchange:
// the device's on_error runs and `pump` reports the failure.
class ModbusMaster : public standin::Host {
public:
    ModbusMaster(Transport& transport, int slave, int timeout_ms, int retries = 0);

    // Where the records of a round go (the state directory, the counters).
    std::function<void(int type, const unsigned char*, unsigned)> on_send_sp;
    std::function<void(const unsigned char*, unsigned)> on_history;
    // Every exchange, as soon as it is over.
    std::function<void(const ExchangeReport&)> on_exchange;

    // Carries out the device's requests until it issues none. False when one
    // failed; failure() then says which and why.
    bool pump(SPModbus& device);
    const std::string& failure() const { return failure_; }
    // The words of the last write reply, for the write report: the value a
    // single write echoed, or the function and the number of registers of a
    // write of several.
    const std::uint16_t* last_reply() const { return reply_; }
    unsigned last_reply_words() const { return reply_words_; }

    void send_sp(SMDVDevice&, int type, const unsigned char*, unsigned length, bool last) override;
    void save_device_history(SMDVDevice&, const unsigned char*, unsigned length) override;
    void read_registers(SPModbus&, int start, int count) override;
    void write_register(SPModbus&, int reg, int value) override;
    void write_registers(SPModbus&, int start, int count, const unsigned short* values) override;

private:
    void queue(SPModbus& device, Request::Kind kind, int start, int count);
    // The request's PDU; its length.
    std::size_t build(const Request& request, std::uint8_t* pdu) const;
    // Turns a reply PDU that answers the request into the words
    // process_payload reads; returns their count.
    unsigned words_of(const Request& request, const Exchange& exchange);
    // Carries out the request with its retries; true on a good reply.
    bool carry_out(const Request& request);
    std::string failure_text(const Request& request, const Exchange& exchange, int retries) const;

    Transport& transport_;
    int slave_;
    int timeout_ms_;
    int retries_;
    bool pending_ = false;
    bool rejected_ = false;
    Request request_;
    Exchange exchange_;
    std::uint16_t reply_[SPModbus::kReplyWords] = {};
    unsigned reply_words_ = 0;
    std::string failure_;
};

} // namespace hostrun
