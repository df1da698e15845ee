/*
 * Carries a device's register requests over a transport, one at a time, through a single slot. The
 * device's calls fill request_ and set pending_ and rejected_; pump empties the slot, has the
 * request built, sent and retried, turns the reply into words and delivers them. A request queued
 * during that delivery fills the slot again and keeps pump looping. exchange_, reply_ and failure_
 * are reused from one request to the next, so they describe the latest one only.
 */
#include "hostrun/modbus_master.h"

#include <algorithm>
#include <cstring>

#include "modbus/pdu.h"
#include "modbus/write_text.h"

namespace hostrun {

std::string describe(const Request& r)
{
    const std::string span = "(" + std::to_string(r.start) + "," + std::to_string(r.count) + ")";
    switch (r.kind) {
    case Request::write_single: return "write " + modbus::write_text(r.start, r.values, 1);
    case Request::write_multiple:
        // A refused request keeps the count it was asked with, which may exceed the values array,
        // so the count is cut to the array's size before the text is built.
        return "write " + modbus::write_text(r.start, r.values,
                                             std::min<std::size_t>(r.count, modbus::kMaxWriteRegisters));
    default: return "read " + span;
    }
}

void checked_exchange(Transport& transport, int slave, const std::uint8_t* pdu, std::size_t length, Exchange& out)
{
    transport.exchange(slave, pdu, length, out);
    if (out.outcome != Outcome::reply)
        return;
    // An answer leaves the outcome at reply, the one value carry_out takes as success; the other
    // two verdicts replace it, and only a mismatch is then worth a retry.
    switch (modbus::check_reply(pdu, length, out.pdu, out.pdu_length, out.reason)) {
    case modbus::ReplyStatus::exception: out.outcome = Outcome::exception; break;
    case modbus::ReplyStatus::mismatch: out.outcome = Outcome::bad_reply; break;
    case modbus::ReplyStatus::answer: break;
    }
}

bool worth_a_retry(Outcome outcome)
{
    return outcome == Outcome::timeout || outcome == Outcome::crc_error || outcome == Outcome::bad_reply;
}

ModbusMaster::ModbusMaster(Transport& transport, int slave, int timeout_ms, int retries)
    : transport_(transport), slave_(slave), timeout_ms_(timeout_ms), retries_(retries)
{
}

void ModbusMaster::send_sp(SMDVDevice&, int type, const unsigned char* data, unsigned length, bool)
{
    // Without a callback the record is dropped.
    if (on_send_sp)
        on_send_sp(type, data, length);
}

void ModbusMaster::save_device_history(SMDVDevice&, const unsigned char* data, unsigned length)
{
    if (on_history)
        on_history(data, length);
}

void ModbusMaster::queue(SPModbus& device, Request::Kind kind, int start, int count)
{
    // A request that no Modbus frame can carry is refused here rather than
    // sent; pump reports it as the round's failure.
    const int most = kind == Request::write_multiple ? static_cast<int>(modbus::kMaxWriteRegisters)
                     : kind == Request::read            ? static_cast<int>(modbus::kMaxReadRegisters)
                                                        : 1;
    const int space = static_cast<int>(modbus::kRegisterSpace);
    // The sum is reached only when start and count have passed their own bounds, so it cannot
    // overflow. A block may end exactly at the last register: from start = space - 1 a count of 1
    // passes and a count of 2 is refused.
    rejected_ = start < 0 || start >= space || count < 1 || count > most || start + count > space;
    request_.kind = kind;
    request_.start = start;
    request_.count = count;
    request_.state = device.request_state;
    // There is one slot, so a second request made before pump takes the first replaces it.
    pending_ = true;
}

void ModbusMaster::read_registers(SPModbus& device, int start, int count)
{
    queue(device, Request::read, start, count);
}

void ModbusMaster::write_register(SPModbus& device, int reg, int value)
{
    queue(device, Request::write_single, reg, 1);
    request_.values[0] = static_cast<std::uint16_t>(value);
    // The check uses the int, because the cast above wraps: 65536 would become 0. It must follow
    // queue, which sets rejected_ afresh, and keeps a refusal queue has already made.
    rejected_ = rejected_ || value < 0 || value > 65535;
}

void ModbusMaster::write_registers(SPModbus& device, int start, int count, const unsigned short* values)
{
    queue(device, Request::write_multiple, start, count);
    // Kept also when refused, so that the failure names the values asked.
    if (count > 0)
        std::copy(values, values + std::min(count, static_cast<int>(modbus::kMaxWriteRegisters)), request_.values);
}

std::size_t ModbusMaster::build(const Request& r, std::uint8_t* pdu) const
{
    const auto start = static_cast<std::uint16_t>(r.start);
    const auto count = static_cast<std::uint16_t>(r.count);
    switch (r.kind) {
    case Request::write_single: return modbus::write_single_request(start, r.values[0], pdu);
    case Request::write_multiple: return modbus::write_multiple_request(start, r.values, count, pdu);
    default: return modbus::read_request(start, count, pdu);
    }
}

unsigned ModbusMaster::words_of(const Request& r, const Exchange& e)
{
    if (r.kind == Request::read) {
        for (int k = 0; k < r.count; ++k)
            reply_[k] = modbus::reply_register(e.pdu, static_cast<unsigned>(k));
        return static_cast<unsigned>(r.count);
    }
    // The meter's echo as it stands, so the device can tell whether the meter
    // took the value (single) or the number of registers (multiple).
    if (r.kind == Request::write_single) {
        reply_[0] = modbus::echo_quantity(e.pdu);
        return 1;
    }
    // The function code and the register count, so a write of three registers gives the words 16
    // and 3, where a single write of 1234 gives just 1234.
    reply_[0] = e.pdu[0];
    reply_[1] = modbus::echo_quantity(e.pdu);
    return 2;
}

namespace {

// Why the last try of a request failed.
std::string outcome_reason(const Exchange& e, int timeout_ms)
{
    switch (e.outcome) {
    case Outcome::timeout:
        return "no reply within " + std::to_string(timeout_ms) + " ms" + (e.reason.empty() ? "" : ": " + e.reason);
    case Outcome::interrupted: return e.reason.empty() ? std::string("interrupted") : e.reason;
    case Outcome::exception:
        return "exception reply " + std::to_string(modbus::exception_code(e.pdu)) + " (" +
               modbus::exception_name(modbus::exception_code(e.pdu)) + ")";
    case Outcome::crc_error: return "CRC error in the reply";
    case Outcome::bad_reply: return "bad reply: " + e.reason;
    case Outcome::line_failed: return "line failed: " + e.reason;
    case Outcome::reply: break;
    }
    return "reply";
}

} // namespace

std::string ModbusMaster::failure_text(const Request& r, const Exchange& e, int retries) const
{
    const std::string what = describe(r) + " (request state " + std::to_string(r.state) + ") on slave " +
                             std::to_string(slave_) + " at " + transport_.describe();
    // Counts the retries really made, not the limit: a refusal on the first try adds nothing here.
    const std::string tries =
        retries == 0 ? "" : " (after " + std::to_string(retries) + (retries == 1 ? " retry)" : " retries)");
    return what + ": " + outcome_reason(e, timeout_ms_) + tries;
}

bool ModbusMaster::carry_out(const Request& r)
{
    // Built once, so that every retry sends the same bytes.
    std::uint8_t pdu[modbus::kMaxPdu];
    const std::size_t length = build(r, pdu);
    for (int retry = 0;; ++retry) {
        exchange_.sent_at = std::chrono::steady_clock::now();
        checked_exchange(transport_, slave_, pdu, length, exchange_);
        // Taken before the callback runs, so that its own time is not counted. The report refers
        // to exchange_, which the next try overwrites.
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                   exchange_.sent_at);
        if (on_exchange)
            on_exchange(ExchangeReport{r, exchange_, elapsed, retry});
        if (exchange_.outcome == Outcome::reply)
            return true;
        // With retries_ at 2 a silent meter gets three tries, retry being 0, 1 and 2, and the
        // failure text says 2 retries. An exception or a failed line ends the loop at once.
        if (retry >= retries_ || !worth_a_retry(exchange_.outcome)) {
            failure_ = failure_text(r, exchange_, retry);
            return false;
        }
    }
}

bool ModbusMaster::pump(SPModbus& device)
{
    failure_.clear();
    while (pending_) {
        // Cleared before the device is called: the delivery below may queue the next request, and
        // clearing the flag afterwards would lose it. The copy keeps this request intact when that
        // happens.
        pending_ = false;
        const Request r = request_;
        if (rejected_) {
            failure_ = describe(r) + " (request state " + std::to_string(r.state) +
                       "): not a request a Modbus frame can carry";
            device.on_error();
            return false;
        }
        if (!carry_out(r)) {
            device.on_error();
            return false;
        }
        reply_words_ = words_of(r, exchange_);
        standin::deliver_reply(device, reply_, reply_words_);
    }
    return true;
}

} // namespace hostrun
