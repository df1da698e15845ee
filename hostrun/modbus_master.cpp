#include "hostrun/modbus_master.h"

#include <algorithm>
#include <cstring>

namespace hostrun {

namespace {

const char* exception_name(std::uint8_t code)
{
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "slave device failure";
    case 5: return "acknowledge";
    case 6: return "slave device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target failed to respond";
    default: return "unknown exception";
    }
}

std::uint8_t function_of(Request::Kind kind)
{
    switch (kind) {
    case Request::write_single: return sim::kWriteSingle;
    case Request::write_multiple: return sim::kWriteMultiple;
    default: return sim::kReadHolding;
    }
}

} // namespace

std::string describe(const Request& r)
{
    const std::string span = "(" + std::to_string(r.start) + "," + std::to_string(r.count) + ")";
    switch (r.kind) {
    case Request::write_single: return "write " + std::to_string(r.start) + "=" + std::to_string(r.values[0]);
    case Request::write_multiple: {
        std::string text = "write " + std::to_string(r.start) + "=";
        for (int k = 0; k < r.count && k < 123; ++k)
            text += (k > 0 ? "," : "") + std::to_string(r.values[k]);
        return text;
    }
    default: return "read " + span;
    }
}

ModbusMaster::ModbusMaster(Transport& transport, int slave, int timeout_ms)
    : transport_(transport), slave_(slave), timeout_ms_(timeout_ms)
{
}

void ModbusMaster::send_sp(SMDVDevice&, int type, const unsigned char* data, unsigned length, bool)
{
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
    const int most = kind == Request::write_multiple ? 123 : kind == Request::read ? 125 : 1;
    rejected_ = start < 0 || start > 65535 || count < 1 || count > most || start + count > 65536;
    request_.kind = kind;
    request_.start = start;
    request_.count = count;
    request_.state = device.request_state;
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
    rejected_ = rejected_ || value < 0 || value > 65535;
}

void ModbusMaster::write_registers(SPModbus& device, int start, int count, const unsigned short* values)
{
    queue(device, Request::write_multiple, start, count);
    if (!rejected_)
        std::copy(values, values + count, request_.values);
}

std::size_t ModbusMaster::build(const Request& r, std::uint8_t* pdu) const
{
    pdu[0] = function_of(r.kind);
    sim::put_be16(pdu + 1, static_cast<std::uint16_t>(r.start));
    switch (r.kind) {
    case Request::write_single: sim::put_be16(pdu + 3, r.values[0]); return 5;
    case Request::write_multiple:
        sim::put_be16(pdu + 3, static_cast<std::uint16_t>(r.count));
        pdu[5] = static_cast<std::uint8_t>(2 * r.count);
        for (int k = 0; k < r.count; ++k)
            sim::put_be16(pdu + 6 + 2 * k, r.values[k]);
        return 6 + 2 * static_cast<std::size_t>(r.count);
    default: sim::put_be16(pdu + 3, static_cast<std::uint16_t>(r.count)); return 5;
    }
}

bool ModbusMaster::words_of(const Request& r, const Exchange& e, unsigned& count, std::string& reason)
{
    const std::uint8_t function = function_of(r.kind);
    if (e.pdu_length < 1 || e.pdu[0] != function) {
        reason = "function " + std::to_string(e.pdu_length > 0 ? e.pdu[0] : 0) + " answers function " +
                 std::to_string(function);
        return false;
    }
    if (r.kind == Request::read) {
        const std::size_t bytes = e.pdu_length >= 2 ? e.pdu[1] : 0;
        if (e.pdu_length < 2 || bytes + 2 != e.pdu_length || bytes % 2 != 0 ||
            bytes != 2u * static_cast<unsigned>(r.count)) {
            reason = std::to_string(e.pdu_length >= 2 ? (e.pdu_length - 2) / 2 : 0) + " registers instead of " +
                     std::to_string(r.count);
            return false;
        }
        count = static_cast<unsigned>(r.count);
        for (unsigned k = 0; k < count; ++k)
            reply_[k] = sim::be16(e.pdu + 2 + 2 * k);
        return true;
    }
    if (e.pdu_length != 5) {
        reason = "a write reply of " + std::to_string(e.pdu_length) + " bytes instead of 5";
        return false;
    }
    // The meter's echo as it stands, so the device can tell whether the meter
    // took the value (single) or the number of registers (multiple).
    if (r.kind == Request::write_single) {
        reply_[0] = sim::be16(e.pdu + 3);
        count = 1;
    } else {
        reply_[0] = e.pdu[0];
        reply_[1] = sim::be16(e.pdu + 3);
        count = 2;
    }
    return true;
}

std::string ModbusMaster::failure_text(const Request& r, const Exchange& e) const
{
    const std::string what = describe(r) + " (request state " + std::to_string(r.state) + ") on slave " +
                             std::to_string(slave_) + " at " + transport_.describe();
    switch (e.outcome) {
    case Outcome::timeout: return what + ": no reply within " + std::to_string(timeout_ms_) + " ms";
    case Outcome::exception:
        return what + ": exception reply " + std::to_string(e.pdu[1]) + " (" + exception_name(e.pdu[1]) + ")";
    case Outcome::crc_error: return what + ": CRC error in the reply";
    case Outcome::bad_reply: return what + ": bad reply: " + e.reason;
    case Outcome::link_error: return what + ": line failed: " + e.reason;
    case Outcome::reply: break;
    }
    return what;
}

bool ModbusMaster::pump(SPModbus& device)
{
    failure_.clear();
    while (pending_) {
        pending_ = false;
        const Request r = request_;
        if (rejected_) {
            failure_ = describe(r) + " (request state " + std::to_string(r.state) +
                       "): not a request a Modbus frame can carry";
            device.on_error();
            return false;
        }
        std::uint8_t pdu[sim::kMaxPdu];
        const std::size_t length = build(r, pdu);
        exchange_.sent_at = std::chrono::steady_clock::now();
        transport_.exchange(pdu, length, exchange_);
        unsigned count = 0;
        if (exchange_.outcome == Outcome::reply) {
            if (exchange_.pdu_length == 2 && exchange_.pdu[0] == (function_of(r.kind) | 0x80)) {
                exchange_.outcome = Outcome::exception;
            } else if (!words_of(r, exchange_, count, exchange_.reason)) {
                exchange_.outcome = Outcome::bad_reply;
            }
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - exchange_.sent_at);
        if (on_exchange)
            on_exchange(ExchangeReport{r, exchange_, elapsed});
        if (exchange_.outcome != Outcome::reply) {
            failure_ = failure_text(r, exchange_);
            device.on_error();
            return false;
        }
        standin::deliver_reply(device, reply_, count);
    }
    return true;
}

} // namespace hostrun
