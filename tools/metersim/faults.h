#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace metersim {

// How the simulated meter misbehaves, for tests of the runner's failure paths.
struct Faults {
    // right; wrong: the value (06) or register count (16) off by one;
    // wrong_address: the register the echo names off by one; none: no reply.
    enum class WriteEcho { right, wrong, wrong_address, none };
    WriteEcho write_echo = WriteEcho::right;
    long long silent_after = -1; // answer this many requests, then none (-1: all)
    long long drop_after = -1;   // TCP: close the connection after this many requests
    long long drop_one = -1;     // no reply to this one request (from 1, over the whole run)
    long long drop_from = -1;    // TCP: from this request on (over the whole run), close the connection at each
    int idle_close_ms = 0;       // TCP: close a connection that has been idle this long
    int reset_unit = -1;         // TCP: a request to this unit id resets the connection
    bool short_reply = false;    // reads answered with one register fewer than asked
    bool garbage = false;        // bytes that are no Modbus frame instead of replies
    bool bad_crc = false;        // RTU: replies with a broken CRC
    int exception = 0;           // reads answered with this exception code
    int delay_ms = 0;            // every reply this late
    int reply_from = -1;         // replies from this slave address / unit id (-1: the one asked)
    int trickle_ms = 0;          // every reply sent one byte at a time, this long between bytes
    bool wrong_transaction = false; // TCP: replies carry the request's transaction id plus one
    bool out_of_step = false;    // reads answered with an earlier read's reply (see OutOfStep)
    int late_read = -1;          // reads from this register on answered late_read_ms late
    int late_read_ms = 0;
    bool doubled = false;        // every reply sent twice, the copy kDoubledGapMs after the first
    int only_slave = -1;         // the faults touch this slave's replies alone (-1: every slave's)
    bool strict_silence = false; // RTU: a request sooner than half the silence after a reply gets none
};

// How long after a reply a doubled meter sends it again: longer than the
// silence that ends a frame, so that the copy comes while the master waits
// for the reply to its next request.
constexpr int kDoubledGapMs = 15;

// Whether the faults touch the replies of `slave`.
bool faults_touch(const Faults& faults, int slave);

// One --fault setting: silent-after=N, drop-after=N, drop-one=N,
// short-reply, garbage, bad-crc, exception=CODE, delay-ms=N, reply-from=ID,
// trickle=MS, wrong-transaction, out-of-step, late-read=ADDR:MS, doubled,
// slave=ID, strict-silence, drop-from=N, idle-close=MS, reset-unit=ID. False
// for anything else, with the reason.
bool parse_fault(const std::string& text, Faults& faults, std::string& error);

// What the meter does with request number `n` (from 1) of a connection or
// line, request number `overall` of the whole run.
enum class Turn { answer, keep_silent, hang_up };
Turn turn_for(const Faults& faults, long long n, long long overall, bool tcp);

// Spoils the reply PDU to `request` as the faults say (the write echo, the
// exception, the short read); false when the reply is to be withheld.
bool spoil_reply(const Faults& faults, const std::uint8_t* request, std::uint8_t* reply, std::size_t& length);

// The reply frame as the meter sends it, into `frame` (room for the longest
// frame of either line): from `unit` or the faulty address, over RTU with a
// right or broken CRC, over TCP with the request's transaction id; or bytes
// that are no frame at all. Returns its length.
std::size_t frame_reply(const Faults& faults, bool tcp, std::uint16_t transaction, std::uint8_t unit,
                        const std::uint8_t* pdu, std::size_t length, std::uint8_t* frame);

// Holds the reply to `request` back as long as the faults say.
void delay_reply(const Faults& faults, const std::uint8_t* request);

// A gateway out of step: each read is answered with the reply to the last
// earlier read of as many registers, under that read's transaction id, so
// that (135,6) gets the words of (97,6). A read of a count not seen before
// is answered rightly. Writes pass untouched.
class OutOfStep {
public:
    // Swaps the reply PDU and transaction id of `request` for those kept,
    // and keeps the ones given for the next read of that count.
    void swap(const std::uint8_t* request, std::uint16_t& transaction, std::uint8_t* reply, std::size_t& length);

private:
    struct Kept {
        std::uint16_t transaction = 0;
        std::vector<std::uint8_t> pdu;
    };
    std::map<unsigned, Kept> kept_;
};

} // namespace metersim
