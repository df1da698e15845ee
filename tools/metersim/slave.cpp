#include "tools/metersim/slave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "hostrun/write_all.h"
#include "modbus/frame.h"
#include "modbus/pdu.h"
#include "modbus/rtu_silence.h"
#include "sim/modbus_slave.h"
#include "tools/metersim/rtu_line.h"

namespace metersim {

namespace {

// "metersim: write 40=1234 to slave 1" or "metersim: write 40=1,2,3 to
// slave 1", for the tests to see what the meter stored.
void log_write(int slave, const std::uint8_t* pdu)
{
    const unsigned address = modbus::request_address(pdu);
    const unsigned field = modbus::request_quantity(pdu);
    std::printf("metersim: write %u", address);
    if (pdu[0] == modbus::kWriteSingleRegister)
        std::printf("=%u", field);
    else
        for (unsigned k = 0; k < field; ++k)
            std::printf("%s%u", k == 0 ? "=" : ",", static_cast<unsigned>(modbus::be16(pdu + 6 + 2 * k)));
    std::printf(" to slave %d\n", slave);
    std::fflush(stdout);
}

bool stored_write(const std::uint8_t* pdu, std::size_t reply_length)
{
    return (pdu[0] == modbus::kWriteSingleRegister || pdu[0] == modbus::kWriteMultipleRegisters) &&
           reply_length == 5;
}

} // namespace

void Slave::serve()
{
    std::uint8_t request[MODBUS_MAX_ADU_LENGTH];
    Clock::time_point last_request = Clock::now();
    while (Clock::now() < deadline_) {
        const long rc = receive(request);
        if (rc < 0)
            return; // the peer closed the connection, or the line is gone
        if (rc > 0) {
            last_request = Clock::now();
            if (!answer(request, static_cast<int>(rc)))
                return;
        } else if (idle_too_long(last_request)) {
            return; // a gateway's idle time-out: the caller closes the connection
        }
    }
}

bool Slave::idle_too_long(Clock::time_point last_request) const
{
    return s_.tcp && s_.faults.idle_close_ms > 0 &&
           Clock::now() - last_request >= std::chrono::milliseconds(s_.faults.idle_close_ms);
}

void Slave::reset_connection() const
{
    // Closed with nothing lingering, the connection ends with a reset.
    const linger abort{1, 0};
    ::setsockopt(modbus_get_socket(ctx_), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

long Slave::receive(std::uint8_t* request)
{
    // Serial frames for every address are read here: libmodbus's own receive
    // keeps only those of the one slave it is set to.
    if (!s_.tcp)
        return read_rtu_request(modbus_get_socket(ctx_), modbus::rtu_silence(s_.baud, s_.parity, s_.stop_bits),
                                std::chrono::milliseconds(200), request, MODBUS_MAX_ADU_LENGTH);
    modbus_set_indication_timeout(ctx_, 0, 200000);
    const int rc = modbus_receive(ctx_, request);
    if (rc >= 0)
        return rc;
    if (errno == ETIMEDOUT || errno == EMBBADCRC || errno == EMBBADDATA) {
        modbus_flush(ctx_);
        return 0;
    }
    return -1;
}

bool Slave::peer_matches() const
{
    if (peer_ < 0)
        return true;
    SerialSetting peer;
    return peer_serial_setting(peer_, peer) && peer.baud == s_.baud && peer.parity == s_.parity &&
           peer.stop_bits == s_.stop_bits;
}

bool Slave::within_silence() const
{
    if (s_.tcp || !s_.faults.strict_silence)
        return false;
    // Half the silence: what the two ends take for "now" differs by their
    // scheduling, and a master that keeps no silence at all sends well
    // within it.
    const auto gap = Clock::now() - replied_at_;
    if (gap >= modbus::rtu_silence(s_.baud, s_.parity, s_.stop_bits) / 2)
        return false;
    std::printf("metersim: a request came %lld us after a reply, within the line's silence: no reply\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(gap).count()));
    std::fflush(stdout);
    return true;
}

bool Slave::answer(const std::uint8_t* bytes, int length)
{
    modbus::Frame request;
    const auto n = static_cast<std::size_t>(length);
    const modbus::FrameStatus status =
        s_.tcp ? modbus::parse_tcp_frame(bytes, n, request) : modbus::parse_rtu_frame(bytes, n, request);
    // A gateway with no such unit stays silent, and so does a slave on a
    // serial line for a broadcast or another slave's address. A request sent
    // at another line setting is noise to the meters.
    if (status == modbus::FrameStatus::ok && s_.tcp && request.unit == s_.faults.reset_unit) {
        reset_connection();
        return false;
    }
    const auto bank = bus_.banks.find(request.unit);
    if (status != modbus::FrameStatus::ok || bank == bus_.banks.end() || !peer_matches() || within_silence())
        return true;
    static const Faults kNone;
    const Faults& faults = faults_touch(s_.faults, request.unit) ? s_.faults : kNone;
    switch (turn_for(faults, ++requests_, ++bus_.requests, s_.tcp)) {
    case Turn::hang_up: return false;
    case Turn::keep_silent: return true;
    case Turn::answer: break;
    }
    const auto rounds = bus_.rounds.find(request.unit);
    if (rounds != bus_.rounds.end())
        rounds->second.before(request.pdu, request.pdu_length, bank->second);
    std::uint8_t reply[modbus::kMaxPdu];
    std::size_t reply_length = sim::answer_pdu(bank->second, request.pdu, request.pdu_length, reply);
    if (stored_write(request.pdu, reply_length))
        log_write(request.unit, request.pdu);
    if (!spoil_reply(faults, request.pdu, reply, reply_length))
        return true;
    std::uint16_t transaction = request.transaction;
    if (faults.out_of_step)
        out_of_step_.swap(request.pdu, transaction, reply, reply_length);
    delay_reply(faults, request.pdu);
    std::uint8_t frame[modbus::kMaxTcpFrame];
    const std::size_t frame_length = frame_reply(faults, s_.tcp, transaction, request.unit, reply, reply_length, frame);
    send(faults, frame, frame_length);
    // The silence a request must keep runs from the reply, not from its
    // faulty copy.
    replied_at_ = Clock::now();
    if (faults.doubled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDoubledGapMs));
        send(faults, frame, frame_length);
    }
    return true;
}

void Slave::send(const Faults& faults, const std::uint8_t* frame, std::size_t length)
{
    const int fd = modbus_get_socket(ctx_);
    // A trickling meter sends its reply a byte at a time, and says so for
    // the tests that wait for it.
    const std::size_t most = faults.trickle_ms > 0 ? 1 : length;
    if (faults.trickle_ms > 0) {
        std::printf("metersim: trickling a reply of %zu bytes\n", length);
        std::fflush(stdout);
    }
    for (std::size_t done = 0; done < length && Clock::now() < deadline_; done += most) {
        if (done > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.trickle_ms));
        if (!hostrun::write_all_blocking(fd, frame + done, std::min(most, length - done)))
            return;
    }
}

} // namespace metersim
