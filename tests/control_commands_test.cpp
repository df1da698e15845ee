// Register writes, their confirmation and read-back, and the requests that go
// on to the host's own handler.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/meter_fixture.h"
#include "tests/support/stdout_capture.h"

using standin::CallKind;

namespace {

// Fixture for commands that go through ioctl. A write leaves its outcome at -1 until reply()
// delivers the meter's answer, which turns it into 1 for the expected echo or 3 for another
// answer; the next command sets it back to -1.
class ControlCommandsTest : public MeterTest {
protected:
    void SetUp() override
    {
        MeterTest::SetUp();
        // The tests expect 0 or -1 where the device answers by itself, so a 55 shows that the
        // result came from the host's handler.
        host.ioctl_result = 55;
    }
    // Issues a write and returns the device's result. A negative inLen means the full size of the
    // words, so negative lengths cannot be tested through this helper; those tests call ioctl
    // directly.
    int write(int code, std::vector<std::uint16_t> words, int inLen = -1)
    {
        input = std::move(words);
        int size = 1234;
        const int length = inLen >= 0 ? inLen : static_cast<int>(input.size() * 2);
        const int result = ioctl(code, input.data(), length, nullptr, 0, size);
        EXPECT_EQ(size, 1234) << "writes leave outSize alone";
        return result;
    }
    StdoutCapture out;
    // The words of the last write. They outlive the call so that a test can compare the pointer
    // the host received with this buffer.
    std::vector<std::uint16_t> input;
};

TEST_F(ControlCommandsTest, SingleRegisterWrite)
{
    // The third word is surplus: a single write takes the register and one value, and 99 must not
    // reach the host.
    EXPECT_EQ(write(206, {40, 1234, 99}), 0);
    EXPECT_EQ(modbus_device.request_state, 206);
    EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::open_port, CallKind::write_register}));
    EXPECT_EQ(host.calls_of(CallKind::write_register)[0].args, (std::vector<long long>{40, 1234}));
    EXPECT_EQ(write_result(), -1);
}

TEST_F(ControlCommandsTest, MultipleRegisterWrite)
{
    // Ten bytes are five words: the start register 500 and four values. The eleventh byte is half
    // a word and is dropped, so both lengths write four registers and 0xFFFF is never sent.
    for (int length : {10, 11}) {
        SCOPED_TRACE("input of " + std::to_string(length) + " bytes");
        host.clear();
        EXPECT_EQ(write(210, {500, 1, 2, 3, 4, 0xFFFF}, length), 0);
        EXPECT_EQ(modbus_device.request_state, 210);
        EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::open_port, CallKind::write_registers}));
        const auto call = host.calls_of(CallKind::write_registers)[0];
        EXPECT_EQ(call.args, (std::vector<long long>{500, 4})) << length;
        EXPECT_EQ(call.in, input.data() + 1) << "values are the caller's words from word 1 on";
        EXPECT_EQ(call.words, (std::vector<std::uint16_t>{1, 2, 3, 4}));
    }
}

// One write command, the words the meter answers with, and the outcome write_result() must then
// give.
struct ReplyCase {
    const char* name;
    int code;
    std::vector<std::uint16_t> command;
    std::vector<std::uint16_t> reply;
    int result;
};

TEST_F(ControlCommandsTest, WriteReplyConfirmsOnlyTheExpectedEcho)
{
    // A 206 compares the first reply word with the value written. A 210 wants 16 and then the
    // number of values: {7, 1, 2, 3, 4} is start 7 with four values, so {16, 4} confirms it and
    // {16, 3} does not.
    const ReplyCase cases[] = {
        {"206 echo of the value confirms", 206, {40, 1234}, {1234}, 1},
        {"206 echo of another value does not", 206, {40, 1234}, {1235}, 3},
        {"206 echo of the largest value confirms", 206, {40, 0xFFFF}, {0xFFFF}, 1},
        {"206 first word counts, more words ignored", 206, {40, 0}, {0, 16}, 1},
        {"210 echo of the register count confirms", 210, {7, 1, 2, 3, 4}, {16, 4}, 1},
        {"210 echo of another count does not", 210, {7, 1, 2, 3, 4}, {16, 3}, 3},
        {"210 reply without the write code does not", 210, {7, 1, 2, 3, 4}, {17, 4}, 3},
        {"210 of one register confirms", 210, {7, 9}, {16, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.code, c.command);
        // Drops the calls made by the write, so that the list below holds what the reply alone
        // caused.
        host.clear();
        EXPECT_EQ(reply(c.reply), 0);
        EXPECT_EQ(host.kinds(), std::vector<CallKind>{CallKind::reset});
        EXPECT_EQ(write_result(), c.result) << c.code << " reply " << c.reply[0];
        EXPECT_EQ(modbus_device.request_state, c.code);
        // The outcome stays until the next command, however often it is read.
        EXPECT_EQ(write_result(), c.result);
    }
}

TEST_F(ControlCommandsTest, SecondWriteBeforeTheReplyReplacesTheFirst)
{
    write(206, {40, 1});
    reply({1});
    ASSERT_EQ(write_result(), 1);
    // A new command discards the confirmed outcome at once, before its own reply arrives.
    write(206, {40, 2});
    EXPECT_EQ(write_result(), -1);
    write(206, {41, 3});
    // This echoes the second write, but the device now expects 3, the value of the third. The
    // reply is judged against the latest command, so the outcome is 3.
    reply({2});
    EXPECT_EQ(write_result(), 3);
}

TEST_F(ControlCommandsTest, WriteEndsTheRoundInProgress)
{
    const sim::RegisterBank bank = address_pattern(6);
    // Leaves a poll round unfinished, with two blocks answered. The write takes over the exchange:
    // its reply must neither trigger the next block read nor publish a half-filled record.
    partial_round(bank, 2);
    host.clear();
    write(206, {40, 7});
    EXPECT_EQ(reply({7}), 0);
    EXPECT_EQ(write_result(), 1);
    EXPECT_EQ(host.count(CallKind::read_registers), 0u);
    EXPECT_EQ(host.count(CallKind::send_sp), 0u);
    // A full round afterwards publishes exactly once, so nothing of the abandoned round is left to
    // disturb it.
    poll_round(bank);
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
}

TEST_F(ControlCommandsTest, ShortOrMissingWriteInputIsRefusedWithoutEffect)
{
    const std::uint16_t words[2] = {40, 1};
    const struct {
        const char* name;
        int code;
        const void* in;
        int length;
    } cases[] = {
        {"206 one byte short", 206, words, 3},
        {"206 empty", 206, words, 0},
        {"206 negative length", 206, words, -4},
        {"206 no input", 206, nullptr, 4},
        {"210 short of start and one value", 210, words, 3},
        {"210 one byte", 210, words, 1},
        {"210 negative length", 210, words, -1},
        {"210 no input", 210, nullptr, 100},
    };
    // A marker state: a refused command must leave it, the pending outcome and the port untouched.
    // Both codes need at least four bytes, a register and one value, so three are too few.
    modbus_device.request_state = 15;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int size = 1234;
        EXPECT_EQ(ioctl(c.code, c.in, c.length, nullptr, 0, size), -1) << c.code << " " << c.length;
        EXPECT_EQ(size, 1234);
    }
    EXPECT_EQ(modbus_device.request_state, 15);
    EXPECT_EQ(write_result(), -1);
    EXPECT_EQ(host.count(CallKind::open_port), 0u);
    EXPECT_EQ(host.count(CallKind::write_register) + host.count(CallKind::write_registers), 0u);

    // The outcome of an earlier write stays too.
    write(206, {40, 1});
    reply({1});
    // The temporary int lives until the end of the full expression, so the size reference is valid
    // throughout the call.
    EXPECT_EQ(ioctl(206, words, 2, nullptr, 0, *std::make_unique<int>(0)), -1);
    EXPECT_EQ(write_result(), 1);
}

TEST_F(ControlCommandsTest, ReadBackWritesTheOutcomeThenAsksTheHost)
{
    int seen_size = -1;
    int seen_value = 0;
    // The handler records what it finds on entry. That proves the order: the device has already
    // stored the outcome and its size of 4 when the host is asked, and the host's 77 is what the
    // caller gets.
    host.ioctl_handler = [&](int, const void*, int, void* out, int, int& outSize) {
        seen_size = outSize;
        if (outSize == 4)
            std::memcpy(&seen_value, out, 4);
        return 77;
    };
    // The read-back is not tied to 802: these other codes take the same path.
    for (int code : {802, 0, 1, 205, 207, 800, 804, -1}) {
        SCOPED_TRACE("code " + std::to_string(code));
        unsigned char out[8];
        std::memset(out, 0x5A, sizeof out);
        int size = 99;
        EXPECT_EQ(ioctl(code, nullptr, 0, out, 4, size), 77) << code;
        EXPECT_EQ(seen_size, 4);
        EXPECT_EQ(seen_value, -1);
        // The outcome fills four bytes, and the byte after them keeps its marker.
        EXPECT_EQ(out[4], 0x5A);
        const auto call = host.calls_of(CallKind::device_io_control).back();
        EXPECT_EQ(call.args, (std::vector<long long>{code, 0, 4, 4}));
        EXPECT_EQ(call.out, out);
    }
}

TEST_F(ControlCommandsTest, ReadBackIntoTooSmallABufferWritesNothing)
{
    // With less than four bytes of room the device reports size 0 and leaves the buffer alone, yet
    // the host is still asked and its result returned. The last argument checked below is the size
    // the host saw.
    for (int length : {3, 0, -1, -100}) {
        SCOPED_TRACE("outLen " + std::to_string(length));
        unsigned char out[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        int size = 99;
        EXPECT_EQ(ioctl(802, nullptr, 0, out, length, size), 55);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(out[0], 0x5A);
        EXPECT_EQ(host.calls_of(CallKind::device_io_control).back().args, (std::vector<long long>{802, 0, length, 0}));
    }
    int size = 99;
    // A null buffer is treated like one that is too small, even though the length given would do.
    EXPECT_EQ(ioctl(802, nullptr, 0, nullptr, 4, size), 55);
    EXPECT_EQ(size, 0);
}

TEST_F(ControlCommandsTest, HostHandlerWritesAfterTheDevice)
{
    // The handler changes the size but not the buffer. The caller sees 12 because the host runs
    // last, and the -1 the device stored stays in place.
    host.ioctl_handler = [](int, const void*, int, void*, int, int& outSize) {
        outSize = 12;
        return 0;
    };
    int result = 0;
    int size = 0;
    ioctl(802, nullptr, 0, &result, 4, size);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(result, -1);
}

TEST_F(ControlCommandsTest, RequestTextThatDoesNotParseIsRefused)
{
    // A confirmed write comes first, so that the -1 read further down shows the request cleared
    // the outcome although its text was refused.
    write(206, {40, 1});
    reply({1});
    const std::string broken = "{";
    int size = 3;
    host.clear();
    EXPECT_EQ(ioctl(310, broken.data(), static_cast<int>(broken.size()), nullptr, 0, size), -1);
    // The state is set and the port opened even for text that fails to parse; the host's handler
    // is what it never reaches.
    EXPECT_EQ(modbus_device.request_state, 310);
    EXPECT_EQ(host.kinds(), std::vector<CallKind>{CallKind::open_port});
    EXPECT_EQ(write_result(), -1);

    // A length no buffer has, or no buffer, is text that does not parse.
    host.clear();
    EXPECT_EQ(ioctl(310, broken.data(), -1, nullptr, 0, size), -1);
    EXPECT_EQ(ioctl(310, nullptr, 2, nullptr, 0, size), -1);
    EXPECT_EQ(ioctl(310, nullptr, 0, nullptr, 0, size), -1);
    EXPECT_EQ(host.count(CallKind::device_io_control), 0u);
}

TEST_F(ControlCommandsTest, RequestTextThatParsesGoesToTheHost)
{
    for (const std::string text : {"{}", R"({"signal_id": "A相电压", "value": 1})", "[1] trailing? no",
                                   "// note\n{\"signal_id\": 3}"}) {
        SCOPED_TRACE(text);
        host.clear();
        char out[4] = {};
        int size = 8;
        const int result = ioctl(310, text.data(), static_cast<int>(text.size()), out, 4, size);
        if (text.rfind("[1] trailing", 0) == 0) {
            // Json::Reader accepts a document followed by more text.
            EXPECT_EQ(result, 55);
            continue;
        }
        EXPECT_EQ(result, 55) << text;
        EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::open_port, CallKind::device_io_control}));
        const auto call = host.calls_of(CallKind::device_io_control)[0];
        EXPECT_EQ(call.args, (std::vector<long long>{310, static_cast<long long>(text.size()), 4, 8}));
        // The host receives the caller's own pointers and the unparsed text. The size arrives as
        // the caller set it, 8, since no outcome is written for this code.
        EXPECT_EQ(call.in, text.data());
        EXPECT_EQ(call.out, out);
        EXPECT_EQ(modbus_device.request_state, 310);
    }
}

TEST_F(ControlCommandsTest, PortRequestGoesToTheHostAndLeavesTheOutput)
{
    write(206, {40, 1});
    reply({1});
    unsigned char out[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    int size = 7;
    host.clear();
    // Unlike 310, this request needs no text: null input of length 0 goes through to the host.
    EXPECT_EQ(ioctl(320, nullptr, 0, out, 4, size), 55);
    EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::open_port, CallKind::device_io_control}));
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(modbus_device.request_state, 320);
    EXPECT_EQ(write_result(), -1);
}

TEST_F(ControlCommandsTest, RepliesToHostRequestsChangeNothing)
{
    for (int code : {310, 320}) {
        SCOPED_TRACE("code " + std::to_string(code));
        const std::string text = "{}";
        int size = 0;
        ioctl(code, text.data(), 2, nullptr, 0, size);
        host.clear();
        // These words would confirm a 210 of one register. With no write waiting, the device
        // answers 1 instead of 0, makes no host call and leaves the outcome at -1.
        EXPECT_EQ(reply({16, 1}), 1);
        EXPECT_TRUE(host.calls().empty());
        EXPECT_EQ(write_result(), -1);
        EXPECT_EQ(modbus_device.request_state, code);
    }
}

TEST_F(ControlCommandsTest, SilentMeterLeavesTheWritePending)
{
    write(210, {1, 2});
    // An error from the line is not an answer: the outcome stays at -1 and does not become 3, so a
    // reader can tell silence from a wrong echo.
    EXPECT_EQ(modbus_device.on_error(), 0);
    EXPECT_EQ(write_result(), -1);
}

} // namespace
