// The runner's Modbus master between a device and a line of meters in the
// process: which requests it carries out, and which replies it hands on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostrun/in_process_transport.h"
#include "hostrun/modbus_master.h"
#include "modbus/pdu.h"
#include "tests/hex_bytes.h"

namespace {

// The smallest device that asks for registers: it keeps the words of each
// reply and asks nothing more.
class AskingDevice : public SPModbus {
public:
    // Copies the words, so the test can still read them after the reply's buffer is gone.
    int process_payload(tab_type regs, unsigned count) override
    {
        words.assign(regs, regs + count);
        return 0;
    }
    int on_error() override
    {
        ++errors;
        return 0;
    }
    bool LoadFromCache(const unsigned char*, int) override { return false; }
    void RoundDone() override {}

    std::vector<std::uint16_t> words;
    int errors = 0;
};

// A meter that answers every request with `reply`, and keeps what it was sent.
struct CannedMeter {
    std::vector<std::uint8_t> reply;
    std::vector<std::vector<std::uint8_t>> requests;

    // The returned line calls back into this object through the captured pointer, so the meter
    // must stay in place and outlive it; the test declares the meter before the line.
    hostrun::InProcessTransport line()
    {
        return hostrun::InProcessTransport(
            [this](int, const std::uint8_t* pdu, std::size_t length, std::uint8_t* out) {
                requests.emplace_back(pdu, pdu + length);
                // Nothing bounds this copy, so a canned reply must fit the buffer the line hands
                // over; the longest here has 8 bytes.
                std::copy(reply.begin(), reply.end(), out);
                return reply.size();
            });
    }
};

// Registers run from 0 to 65535, so start + count may reach 65536 and no more: (65534,2) goes out,
// (65535,2) is refused and the meter sees nothing. A reply of the wrong size is different: its
// request was sent, but its words must not reach the device.
TEST(ModbusMaster, CarriesOutWhatAFrameCanCarryAndTakesOnlyTheRepliesAsked)
{
    enum Kind { read, write_one, write_many };
    const struct Row {
        const char* what;
        Kind kind;
        int start;
        int count;
        const char* reply;
        bool sent;     // the request went out
        bool answered; // and its reply reached the device
        std::string failure;
        // What process_payload got: the registers of a read, the value for a single write, and for
        // a multiple write the function code 16 followed by the count.
        std::vector<std::uint16_t> words;
    } rows[] = {
        {"a read answered with its registers", read, 141, 2, "03 04 00 01 00 05", true, true, "", {1, 5}},
        {"a read answered with one register more than asked", read, 141, 2, "03 06 00 01 00 05 00 07", true, false,
         "read (141,2) (request state 0) on slave 1 at the simulated meter: bad reply: 3 registers instead of 2",
         {}},
        {"a read of the last register", read, 65535, 1, "03 02 00 09", true, true, "", {9}},
        {"a read that ends at the last register", read, 65534, 2, "03 04 00 01 00 02", true, true, "", {1, 2}},
        {"a read past the last register", read, 65535, 2, "03 04 00 01 00 02", false, false,
         "read (65535,2) (request state 0): not a request a Modbus frame can carry", {}},
        {"a write of the last register", write_one, 65535, 1, "06 FF FF 00 07", true, true, "", {7}},
        {"a write that ends at the last register", write_many, 65534, 2, "10 FF FE 00 02", true, true, "", {16, 2}},
        {"a write past the last register", write_many, 65535, 2, "10 FF FF 00 02", false, false,
         "write 65535=7,7 (request state 0): not a request a Modbus frame can carry", {}},
    };
    const unsigned short values[] = {7, 7};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Meter, line, master and device are new in each row, so requests, words and errors start
        // from nothing.
        CannedMeter meter{hex_bytes(row.reply), {}};
        hostrun::InProcessTransport line = meter.line();
        hostrun::ModbusMaster master(line, 1, 100);
        AskingDevice device;
        if (row.kind == read)
            master.read_registers(device, row.start, row.count);
        else if (row.kind == write_one)
            master.write_register(device, row.start, values[0]);
        else
            master.write_registers(device, row.start, row.count, values);
        EXPECT_EQ(master.pump(device), row.answered);
        EXPECT_EQ(master.failure(), row.failure);
        // Counted after pump, so it does not matter which of the two calls sends the request.
        EXPECT_EQ(meter.requests.size(), row.sent ? 1u : 0u);
        EXPECT_EQ(device.words, row.words);
        // A request ends in exactly one of two ways: its words arrive, or on_error is called once.
        EXPECT_EQ(device.errors, row.answered ? 0 : 1);
    }
}

} // namespace
