/*
 * Turns --fault settings into a Faults record and applies that record to single requests and
 * replies. A request's turn depends on two counters the caller keeps, one per connection or line
 * and one for the whole run. A reply is altered in two layers: spoil_reply edits the PDU in place,
 * then frame_reply wraps it and adds the faults of address, transaction id and CRC. Only OutOfStep
 * carries replies from one request to the next.
 */
#include "tools/metersim/faults.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "modbus/bytes.h"
#include "modbus/frame.h"
#include "modbus/pdu.h"
#include "modbus/protocol.h"
#include "tools/common/number_arg.h"

namespace metersim {

namespace {

bool count(const std::string& name, const std::string& value, long long lo, long long& out, std::string& error)
{
    return tools::parse_option_number(("fault " + name).c_str(), value, lo, 1000000000, out, error);
}

// The normal reply to either function is five bytes: function, register address, then the value or
// register count.
bool is_write(std::uint8_t function)
{
    return function == modbus::kWriteSingleRegister || function == modbus::kWriteMultipleRegisters;
}

} // namespace

bool parse_fault(const std::string& text, Faults& f, std::string& error)
{
    const std::size_t eq = text.find('=');
    // Without '=' eq is npos, so the name is the whole text.
    const std::string name = text.substr(0, eq);
    if (eq == std::string::npos) {
        // Flags are looked up only when there is no '='. "garbage=1" therefore misses this table
        // and the value list below, and ends at the error, as does a bare "drop-one".
        bool* flag = name == "short-reply"         ? &f.short_reply
                     : name == "garbage"           ? &f.garbage
                     : name == "bad-crc"           ? &f.bad_crc
                     : name == "wrong-transaction" ? &f.wrong_transaction
                     : name == "out-of-step"       ? &f.out_of_step
                     : name == "doubled"           ? &f.doubled
                     : name == "strict-silence"    ? &f.strict_silence
                                                   : nullptr;
        if (flag != nullptr) {
            *flag = true;
            return true;
        }
    }
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    const std::string option = "fault " + name;
    if (eq != std::string::npos) {
        // 0 is allowed here and for drop-after: requests count from 1, so silent-after=0 already
        // silences the first.
        if (name == "silent-after")
            return count(name, value, 0, f.silent_after, error);
        if (name == "drop-after")
            return count(name, value, 0, f.drop_after, error);
        if (name == "drop-one")
            return count(name, value, 1, f.drop_one, error);
        if (name == "drop-from")
            return count(name, value, 1, f.drop_from, error);
        // The lower bound is 1 because 0 in the field means the fault is off; exception and
        // trickle follow the same rule.
        if (name == "idle-close")
            return tools::parse_option_int(option.c_str(), value, 1, 60000, f.idle_close_ms, error);
        if (name == "reset-unit")
            return tools::parse_option_int(option.c_str(), value, 0, 255, f.reset_unit, error);
        if (name == "exception")
            return tools::parse_option_int(option.c_str(), value, 1, 255, f.exception, error);
        if (name == "delay-ms")
            return tools::parse_option_int(option.c_str(), value, 0, 60000, f.delay_ms, error);
        if (name == "reply-from")
            return tools::parse_option_int(option.c_str(), value, 0, 255, f.reply_from, error);
        if (name == "trickle")
            return tools::parse_option_int(option.c_str(), value, 1, 10000, f.trickle_ms, error);
        if (name == "slave")
            return tools::parse_option_int(option.c_str(), value, 0, 255, f.only_slave, error);
        if (name == "late-read") {
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos) {
                error = "--fault late-read wants ADDR:MS, not \"" + value + "\"";
                return false;
            }
            // "141:500" delays reads from 141 by 500 ms. A bad address ends the parse before MS is
            // looked at.
            return
                   tools::parse_option_int(option.c_str(), value.substr(0, colon), 0, 65535, f.late_read, error) &&
                   tools::parse_option_int(option.c_str(), value.substr(colon + 1), 1, 60000, f.late_read_ms, error);
        }
    }
    error = "--fault wants silent-after=N, drop-after=N, drop-one=N, short-reply, garbage, bad-crc, "
            "exception=CODE, delay-ms=N, reply-from=ID, trickle=MS, wrong-transaction, out-of-step, "
            "late-read=ADDR:MS, doubled, slave=ID, strict-silence, drop-from=N, idle-close=MS or reset-unit=ID, "
            "not \"" +
            text + "\"";
    return false;
}

Turn turn_for(const Faults& f, long long n, long long overall, bool tcp)
{
    // Tested first, so this request meets silence even where drop-from would close the connection.
    // The default -1 matches no request, as they count from 1.
    if (overall == f.drop_one)
        return Turn::keep_silent;
    // drop-after=2 answers requests 1 and 2 of a connection and hangs up at the third, while
    // drop-from=3 hangs up at request 3 of the run itself. A serial line has no connection to
    // close, so it falls silent instead.
    if ((f.drop_after >= 0 && n > f.drop_after) || (f.drop_from >= 0 && overall >= f.drop_from))
        return tcp ? Turn::hang_up : Turn::keep_silent;
    if (f.silent_after >= 0 && n > f.silent_after)
        return Turn::keep_silent;
    return Turn::answer;
}

bool spoil_reply(const Faults& f, const std::uint8_t* request, std::uint8_t* reply, std::size_t& length)
{
    // An exception reply to a write is two bytes long, so the length test lets it through
    // unchanged, even with the echo set to none.
    if (is_write(request[0]) && length == 5) {
        if (f.write_echo == Faults::WriteEcho::none)
            return false;
        if (f.write_echo == Faults::WriteEcho::wrong)
            modbus::put_be16(reply + 3, static_cast<std::uint16_t>(modbus::be16(reply + 3) + 1));
        // An echo of register 141 comes back as 142; the cast wraps 65535 to 0.
        if (f.write_echo == Faults::WriteEcho::wrong_address)
            modbus::put_be16(reply + 1, static_cast<std::uint16_t>(modbus::be16(reply + 1) + 1));
    }
    // More than two bytes means a reply with data: function, byte count, registers. An exception
    // reply already made stays as it is.
    if (request[0] == modbus::kReadHoldingRegisters && length > 2) {
        // The exception takes precedence over the short reply, since it leaves no data to shorten.
        if (f.exception != 0) {
            reply[0] = modbus::kReadHoldingRegisters | modbus::kExceptionBit;
            reply[1] = static_cast<std::uint8_t>(f.exception);
            length = 2;
        } else if (f.short_reply && reply[1] >= 2) {
            // Byte count and length shrink together, so the PDU stays consistent and is merely one
            // register short: six registers go from count 12, length 14 to count 10, length 12.
            reply[1] = static_cast<std::uint8_t>(reply[1] - 2);
            length -= 2;
        }
    }
    return true;
}

std::size_t frame_reply(const Faults& f, bool tcp, std::uint16_t transaction, std::uint8_t unit,
                        const std::uint8_t* pdu, std::size_t length, std::uint8_t* frame)
{
    // Comes before every other framing fault and ignores the PDU, so the address, transaction and
    // CRC settings have no effect with it.
    if (f.garbage) {
        static const std::uint8_t junk[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x03, 0x55, 0xAA, 0x13};
        std::memcpy(frame, junk, sizeof junk);
        return sizeof junk;
    }
    // 0 is a valid faulty address, hence the test against negative values.
    const auto from = f.reply_from >= 0 ? static_cast<std::uint8_t>(f.reply_from) : unit;
    if (tcp)
        return modbus::build_tcp_frame(static_cast<std::uint16_t>(transaction + (f.wrong_transaction ? 1 : 0)), from,
                                       pdu, length, frame);
    const std::size_t n = modbus::build_rtu_frame(from, pdu, length, frame);
    // The CRC is the last two bytes of an RTU frame. Inverting one of them is sure to make it
    // differ from the right one.
    if (f.bad_crc)
        frame[n - 2] ^= 0xFF;
    return n;
}

bool faults_touch(const Faults& f, int slave)
{
    return f.only_slave < 0 || f.only_slave == slave;
}

void delay_reply(const Faults& f, const std::uint8_t* request)
{
    int late_ms = f.delay_ms;
    // Only the first register asked for is compared; a read that starts earlier and runs across
    // late_read is not held back. The two delays add up: delay-ms=200 with late-read=141:500 makes
    // 700 ms.
    if (request[0] == modbus::kReadHoldingRegisters && f.late_read >= 0 &&
        modbus::request_address(request) == static_cast<unsigned>(f.late_read))
        late_ms += f.late_read_ms;
    if (late_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
}

void OutOfStep::swap(const std::uint8_t* request, std::uint16_t& transaction, std::uint8_t* reply,
                     std::size_t& length)
{
    if (request[0] != modbus::kReadHoldingRegisters)
        return;
    // Copied before the reply is overwritten below, because this right answer is what the next
    // read of the same count will get.
    Kept current{transaction, std::vector<std::uint8_t>(reply, reply + length)};
    auto found = kept_.find(modbus::request_quantity(request));
    if (found == kept_.end()) {
        kept_.emplace(modbus::request_quantity(request), std::move(current));
        return;
    }
    // The kept id, length and bytes are copied out before the entry is replaced. After (97,6)
    // under id 1, a read (135,6) under id 2 leaves with id 1 and the words of 97, and its own
    // reply waits under count 6.
    transaction = found->second.transaction;
    length = found->second.pdu.size();
    std::memcpy(reply, found->second.pdu.data(), length);
    found->second = std::move(current);
}

} // namespace metersim
