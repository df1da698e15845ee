// The poll cycle: seven reads into the record, then the round.
#include <gtest/gtest.h>

#include "support/heap_counter.h"
#include "tests/support/meter_fixture.h"
#include "meter/register_map.h"
#include "tests/support/stdout_capture.h"

using standin::CallKind;

namespace {

using Reads = std::vector<std::vector<long long>>;

// Start register and word count of each read, in the order of states 11 to 17. The counts add up
// to 106 words, or 212 bytes, which fill the record from byte 4 up to byte 216.
const Reads kChain = {{141, 2}, {0, 60}, {97, 6}, {119, 4}, {135, 6}, {356, 24}, {380, 4}};

Reads reads_of(const standin::Recorder& host)
{
    Reads out;
    for (const auto& call : host.calls_of(CallKind::read_registers))
        out.push_back(call.args);
    return out;
}

using PollCycleTest = MeterTest;

TEST_F(PollCycleTest, NewDeviceDefaults)
{
    EXPECT_EQ(device->DeviceType(), "mirnakpx48");
    EXPECT_EQ(device->baud_rate, 9600);
    EXPECT_EQ(modbus_device.modbus_option, 1);
    EXPECT_EQ(record(), std::vector<unsigned char>(223, 0));
    EXPECT_EQ(meter().b_mode_, 1);
    EXPECT_EQ(write_result(), -1);
}

// The host's result is passed through unchanged, yet the id must already be in the record by then,
// because a host that throws gives no later chance to store it.
TEST_F(PollCycleTest, InitSettingStampsTheDataIdFirst)
{
    host.init_setting_result = -5;
    device->data_id = 7;
    EXPECT_EQ(device->InitSetting(Json::Value(Json::objectValue)), -5);
    auto expected = std::vector<unsigned char>(223, 0);
    expected[0] = 7;
    EXPECT_EQ(record(), expected);

    // Even a configuration the host refuses leaves the id in the record.
    host.throw_on = CallKind::init_setting;
    // Each byte differs, so the check shows the order: the lowest byte, 4, comes first.
    device->data_id = 0x01020304;
    EXPECT_THROW(device->InitSetting(Json::Value()), std::runtime_error);
    const auto bytes = record();
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
}

// The states cover a device at rest, one in mid-chain, one waiting in the last state and one
// outside the chain. In each case the host's own refresh comes before the first read, and the
// chain restarts at 11.
TEST_F(PollCycleTest, RefreshStatusStartsAfreshFromAnyState)
{
    for (int state : {0, 13, 17, 206}) {
        SCOPED_TRACE("request state " + std::to_string(state));
        host.clear();
        modbus_device.request_state = state;
        EXPECT_EQ(device->RefreshStatus(), 1);
        EXPECT_EQ(modbus_device.request_state, 11);
        EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::refresh_status, CallKind::read_registers}));
        EXPECT_EQ(reads_of(host), (Reads{{141, 2}}));
    }
}

TEST_F(PollCycleTest, FullCycleReadsTheChainAndCompletesOneRound)
{
    const sim::RegisterBank bank = address_pattern(0x5A5A);
    StdoutCapture out;
    device->RefreshStatus();
    std::vector<int> results;
    int start = 0;
    int count = 0;
    // The limit of 10 ends the loop if the chain never stops asking. A correct chain leaves no
    // pending read after the seventh reply.
    for (int i = 0; i < 10 && host.take_pending_read(start, count); ++i) {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        bank.read(static_cast<unsigned>(start), static_cast<unsigned>(count), words.data());
        EXPECT_EQ(host.count(CallKind::send_sp), 0u) << "no round before the seventh reply";
        results.push_back(reply(words));
    }
    // A reply returns 1 while the chain goes on and 0 when it completes the round.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(reads_of(host), kChain);
    // Each read goes out with the state already naming the reply it awaits.
    std::vector<int> states;
    for (const auto& call : host.calls_of(CallKind::read_registers))
        states.push_back(call.request_state);
    EXPECT_EQ(states, (std::vector<int>{11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
    // Completing a round does not reset the state. It stays at 17 until the next refresh.
    EXPECT_EQ(modbus_device.request_state, 17);

    // Every block lands word by word, little-endian, at its place.
    const auto bytes = record();
    for (const auto& block : mirnak::kRegisterBlocks)
        for (unsigned k = 0; k < block.count; ++k) {
            const std::uint16_t word = bank.get(block.first + k);
            EXPECT_EQ(bytes[block.offset + 2 * k], word & 0xFF) << block.first + k;
            EXPECT_EQ(bytes[block.offset + 2 * k + 1], word >> 8) << block.first + k;
        }
    EXPECT_EQ(host.calls_of(CallKind::send_sp)[0].bytes, bytes);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"rvSize is 0"});
}

// A register lands at its block's offset plus twice its distance from the block's first register.
// Register 59 is in the block that starts at register 0 and byte 8, so it lands at 8 + 2 * 59 =
// 126. Register 122 is in the block that starts at register 119 and byte 140, so it lands at 140 +
// 2 * 3 = 146.
TEST_F(PollCycleTest, RecordFieldsLandWhereTheLayoutSays)
{
    sim::RegisterBank bank;
    bank.set(141, 1);
    bank.set(142, 5);
    bank.set(59, 0xBEEF);
    bank.set(97, 0xFFFF);
    bank.set(122, 0xFFFE);
    StdoutCapture out;
    poll_round(bank);
    const auto bytes = record();
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.begin() + 8),
              (std::vector<unsigned char>{0x01, 0x00, 0x05, 0x00}));
    EXPECT_EQ(bytes[126], 0xEF);
    EXPECT_EQ(bytes[127], 0xBE);
    EXPECT_EQ(bytes[128], 0xFF);
    EXPECT_EQ(bytes[129], 0xFF);
    EXPECT_EQ(bytes[146], 0xFE);
    EXPECT_EQ(bytes[147], 0xFF);
    // Bytes 216 and 217 lie past the last register block, so no reply supplies them. They hold
    // 0x07E8, low byte first.
    EXPECT_EQ(bytes[216], 0xE8);
    EXPECT_EQ(bytes[217], 0x07);
}

// Each word carries its own index in the low byte and 0xA0 in the high byte, so a word that is
// shifted or byte-swapped shows up. In the block at offset 128, byte 130 must be 1 and byte 131
// must be 0xA0.
TEST_F(PollCycleTest, EachReplyWritesOnlyItsBlock)
{
    StdoutCapture out;
    poll_round(address_pattern(0x1111));
    std::vector<std::uint16_t> words(60);
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<std::uint16_t>(0xA000 + k);
    for (std::size_t i = 0; i < mirnak::kBlockCount; ++i) {
        const auto& block = mirnak::kRegisterBlocks[i];
        const auto before = record();
        host.clear();
        // Setting the state directly selects the block to be written without walking the chain up
        // to it.
        modbus_device.request_state = 11 + static_cast<int>(i);
        reply(words);
        const auto after = record();
        // The comparison stops at 216, where the register blocks end. The last state also
        // completes a round, which may change what follows them.
        for (std::size_t b = 0; b < 216; ++b) {
            const bool inside = b >= block.offset && b < block.offset + 2u * block.count;
            if (inside)
                EXPECT_EQ(after[b], b % 2 == 0 ? (b - block.offset) / 2 : 0xA0u) << i << " " << b;
            else
                EXPECT_EQ(after[b], before[b]) << "block " << i << " touched byte " << b;
        }
    }
}

TEST_F(PollCycleTest, RepliesInOtherStatesChangeNothing)
{
    StdoutCapture out;
    poll_round(address_pattern(3));
    const auto before = record();
    for (int state : {0, 10, 18, 310, 320, -1, 999}) {
        SCOPED_TRACE("request state " + std::to_string(state));
        host.clear();
        modbus_device.request_state = state;
        // The result is 1, the same as for a reply in mid-chain, so the return value alone does
        // not show that the reply was ignored. The unchanged record and the silent host do.
        EXPECT_EQ(reply({1, 2, 3, 4}), 1) << state;
        EXPECT_EQ(modbus_device.request_state, state);
        EXPECT_EQ(record(), before);
        EXPECT_TRUE(host.calls().empty()) << state;
    }
}

TEST_F(PollCycleTest, CycleCutShortKeepsTheEarlierBlocksAndSendsNothing)
{
    StdoutCapture out;
    const sim::RegisterBank first = address_pattern(0x0F0F);
    poll_round(first);
    const auto round_one = record();
    const auto stamp = device->last_update;

    // Time moves on so that a stamp written by the unfinished cycle would differ from the saved
    // one.
    clock.advance(30);
    host.clear();
    const sim::RegisterBank second = address_pattern(0x7070);
    partial_round(second, 3);
    EXPECT_EQ(modbus_device.request_state, 14);

    const auto bytes = record();
    // Three replies fill the blocks at offsets 4, 8 and 128, so the fourth block, at byte 140, is
    // the first that must still hold the old round.
    const std::size_t cut = mirnak::kRegisterBlocks[3].offset;
    // Starts at 4 because the data id in front is the same in both rounds. The check relies on two
    // patterns that differ in every byte compared.
    for (std::size_t b = 4; b < cut; ++b)
        EXPECT_NE(bytes[b], round_one[b]) << "block of this cycle at byte " << b;
    EXPECT_TRUE(std::equal(bytes.begin() + cut, bytes.end(), round_one.begin() + cut));
    EXPECT_EQ(device->last_update, stamp);
    EXPECT_EQ(host.count(CallKind::send_sp), 0u);
    EXPECT_EQ(host.count(CallKind::save_device_history), 0u);

    // The next poll starts over and completes a round of the new values.
    poll_round(second);
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
    EXPECT_EQ(device->last_update, stamp + boost::posix_time::seconds(30));
}

// The state is still 17 after a round, so one more reply is taken as the last block again. Its
// first word goes to byte 208, and a second round is sent without any new read.
TEST_F(PollCycleTest, AnotherReplyInTheLastStateCompletesAnotherRound)
{
    StdoutCapture out;
    poll_round(address_pattern(1));
    host.clear();
    EXPECT_EQ(reply({9, 8, 7, 6}), 0);
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
    EXPECT_EQ(record()[208], 9);
}

TEST_F(PollCycleTest, BlockSizeIsFixedWhateverTheReplyCount)
{
    StdoutCapture out;
    modbus_device.request_state = 12;
    for (unsigned k = 0; k < 60; ++k)
        modbus_device.reply_regs[k] = static_cast<std::uint16_t>(k + 1);
    // The reply claims one word, but the block for state 12 is copied at its full 60. The last
    // word, 60, therefore reaches byte 8 + 2 * 59 = 126, and the buffer has to hold all 60 words.
    standin::deliver_reply(modbus_device, modbus_device.reply_regs, 1);
    EXPECT_EQ(record()[126], 60);
}

TEST_F(PollCycleTest, MeterAddsNoThresholdRulesInAnyMode)
{
    StdoutCapture out;
    for (const char* mode : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(std::string("b_mode ") + mode);
        Json::Value config;
        config["appSetting"]["b_mode"] = mode;
        device->InitSetting(config);
        host.clear();
        out.clear();
        poll_round(address_pattern(2));
        // The single argument 0 and the logged size agree that the batch check runs in each mode,
        // but with no rules to test.
        EXPECT_EQ(host.calls_of(CallKind::do_batch_check_threshold).at(0).args, std::vector<long long>{0}) << mode;
        EXPECT_EQ(out.lines(), std::vector<std::string>{"rvSize is 0"});
        EXPECT_TRUE(device->rule_values.empty());
    }
}

TEST_F(PollCycleTest, ChainOfRepliesAllocatesNothing)
{
    // The recording host would allocate for each call it stores and hide what the device does, so
    // a silent one takes its place while counting.
    standin::Host quiet;
    standin::install(&quiet);
    StdoutCapture out;
    poll_round(address_pattern(8)); // the first round sets up the log stream
    const std::vector<std::uint16_t> words(60, 7);
    heap_counter::begin();
    device->RefreshStatus();
    // Six replies stop just short of the round, leaving the state at 17, so only the chain of
    // reads is measured.
    for (int i = 0; i < 6; ++i)
        reply(words);
    // Counting ends before the checks, whose own allocations would otherwise be included.
    const heap_counter::Tally during_chain = heap_counter::end();
    standin::install(&host);
    EXPECT_EQ(during_chain.allocations, 0u);
    EXPECT_EQ(during_chain.bytes, 0u);
    EXPECT_EQ(modbus_device.request_state, 17);
}

TEST_F(PollCycleTest, FailedRequestOnlyLogs)
{
    StdoutCapture out;
    partial_round(address_pattern(4), 2);
    EXPECT_EQ(modbus_device.on_error(), 0);
    EXPECT_EQ(out.text(), "SPModbus get error\n");
    // Two replies had moved the state from 11 to 13, and the error leaves it there, still naming
    // the reply that failed.
    EXPECT_EQ(modbus_device.request_state, 13);
}

} // namespace
