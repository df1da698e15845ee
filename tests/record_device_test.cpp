// The generic record device: restoring from the cache, finishing a round, and
// the defaults it inherits from the host classes.
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "meter/mirnakpx48_data.h"
#include "standin/recorder.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_clock.h"
#include "device/uni_data_device.h"

using standin::CallKind;

namespace {

// The smallest concrete record device: fills nothing itself, and adds
// `rules_per_round` threshold rules each round.
class TestDevice : public UniDataDevice<MirnakPX48_Data_t, SPModbus, 5156> {
public:
    // Takes any table and length without touching the record, so the record's bytes change only
    // through a cache load, a finished round or a test's own write.
    int process_payload(tab_type, unsigned) override { return 1; }
    void RunCheckThreshold() override
    {
        // Appends to whatever the list already holds; it does not start a new one. With the
        // default of 0 a round adds no rules.
        for (int i = 0; i < rules_per_round; ++i)
            rule_values.push_back(rule_value{"signal", 1.0, 1});
    }
    // A copy of the whole record as raw bytes, so an image taken before a call can be compared
    // with one taken after it.
    std::vector<unsigned char> bytes() const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(&record);
        return std::vector<unsigned char>(p, p + sizeof record);
    }
    int rules_per_round = 0;
};

// Byte i is seed + 7 * i modulo 256: seed 11 gives 11, 18, 25, and 0 at i = 35. Neighbouring bytes
// differ, so a copy shifted by one place shows up.
std::vector<unsigned char> image_of(unsigned char seed, std::size_t size = 223)
{
    std::vector<unsigned char> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>(seed + i * 7);
    return image;
}

// The host is declared before the device, so it is built first and outlives it. GoogleTest makes a
// new fixture for each test, so no record, rules or recorded calls carry over.
class RecordDeviceTest : public ::testing::Test {
protected:
    // Month to second are five different numbers, so two swapped fields of a stamp cannot pass.
    void SetUp() override { clock.set(at(2024, 5, 6, 7, 8, 9)); }

    TestClock clock;
    standin::Recorder host;
    TestDevice device;
};

TEST_F(RecordDeviceTest, NewDeviceHoldsAZeroRecordAndDefaults)
{
    // Comparing vectors compares their lengths too, so this also fixes the record's size at 223
    // bytes.
    EXPECT_EQ(device.bytes(), std::vector<unsigned char>(223, 0));
    EXPECT_EQ(device.b_mode_, 1);
    EXPECT_TRUE(device.alarm_ids.empty());
    EXPECT_TRUE(device.signal_names.empty());
    EXPECT_TRUE(device.snapshot.isNull());
    EXPECT_TRUE(device.snapshot_time.is_not_a_date_time());
    EXPECT_FALSE(device.data_ready);
}

TEST_F(RecordDeviceTest, CachedImageOfAnyOtherLengthIsRefusedWithoutEffect)
{
    // A non-zero id and one rule, so that a refused load which cleared either of them would be
    // noticed.
    device.record.device_id = 42;
    device.rule_values.push_back(rule_value{"kept", 1.0, 2});
    const auto before = device.bytes();
    // Empty, a single byte, one short, one over, and two whole records: only an exact length may
    // pass, not a multiple of it.
    for (std::size_t size : {0u, 1u, 222u, 224u, 446u}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const auto image = image_of(3, size);
        EXPECT_FALSE(device.LoadFromCache(image.data(), static_cast<int>(size))) << size;
        const std::string as_text(image.begin(), image.end());
        EXPECT_FALSE(device.LoadFromCache(as_text)) << size;
    }
    EXPECT_FALSE(device.LoadFromCache(nullptr, 223));
    // The temporary vector lives until the end of the full expression, so the pointer is valid
    // during the call; only the length is wrong.
    EXPECT_FALSE(device.LoadFromCache(image_of(3).data(), -223));
    EXPECT_EQ(device.bytes(), before);
    EXPECT_FALSE(device.data_ready);
    EXPECT_TRUE(device.last_update.is_not_a_date_time());
    EXPECT_EQ(device.rule_values.size(), 1u);
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(RecordDeviceTest, CachedImageIsTakenAndCompletesARound)
{
    StdoutCapture out;
    const auto image = image_of(11);
    ASSERT_TRUE(device.LoadFromCache(image.data(), 223));

    const auto record = device.bytes();
    // Only the first 216 bytes are the image's own. The round that follows the load overwrites the
    // last 7 with its time stamp.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 216, record.begin()));
    const std::vector<unsigned char> stamp(record.begin() + 216, record.end());
    // The year takes two bytes, low byte first: 0x07E8 is 2024. Month, day, hour, minute and
    // second follow, one byte each.
    EXPECT_EQ(stamp, (std::vector<unsigned char>{0xE8, 0x07, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(device.data_ready);
    EXPECT_EQ(device.last_update, at(2024, 5, 6, 7, 8, 9));

    const auto sent = host.calls_of(CallKind::send_sp);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args, (std::vector<long long>{5156, 223, 0}));
    // The bytes sent already carry the stamp, so it must be written before SendSP.
    EXPECT_EQ(sent[0].bytes, record);
    const auto saved = host.calls_of(CallKind::save_device_history);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].bytes, record);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"rvSize is 0"});
}

TEST_F(RecordDeviceTest, CachedImageAsTextGoesThroughTheByteOverload)
{
    const auto image = image_of(5);
    // With seed 5 the byte at 109 is 0 (5 + 763 = 768). Building the string from iterators keeps
    // it and all that follows, where a C string would end there.
    ASSERT_TRUE(device.LoadFromCache(std::string(image.begin(), image.end())));
    // The id is stored low byte first: 5, 12, 19, 26 make 0x1A130C05. The cast keeps the top
    // byte's shift out of the sign bit.
    EXPECT_EQ(device.record.device_id, image[0] | image[1] << 8 | image[2] << 16 | static_cast<unsigned>(image[3]) << 24);
    EXPECT_EQ(host.count(CallKind::send_sp), 1u);
}

TEST_F(RecordDeviceTest, RoundCallsTheHostInOrderAndClearsTheRules)
{
    device.rules_per_round = 2;
    // Any value but 1 would do; it shows that the round itself sets the status.
    device.round_status = 7;
    StdoutCapture out;
    device.RoundDone();

    EXPECT_EQ(host.kinds(), (std::vector<CallKind>{CallKind::send_sp, CallKind::reset,
                                                   CallKind::do_batch_check_threshold,
                                                   CallKind::save_device_history}));
    // The check is handed both rules, so the list may be emptied only after it.
    EXPECT_EQ(host.calls_of(CallKind::do_batch_check_threshold)[0].args, std::vector<long long>{2});
    EXPECT_EQ(out.lines(), std::vector<std::string>{"rvSize is 2"});
    EXPECT_TRUE(device.rule_values.empty());
    EXPECT_EQ(device.round_status, 1);
    EXPECT_TRUE(device.data_ready);
}

TEST_F(RecordDeviceTest, RoundWithoutRulesStillRunsTheBatchCheck)
{
    StdoutCapture out;
    device.RoundDone();
    EXPECT_EQ(out.lines(), std::vector<std::string>{"rvSize is 0"});
    const auto batch = host.calls_of(CallKind::do_batch_check_threshold);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].args, std::vector<long long>{0});
}

TEST_F(RecordDeviceTest, ThresholdFlagFollowsTheBatchCheckWhateverItWas)
{
    StdoutCapture out;
    // All four pairs are needed: a flag that was only ever raised would pass three and fail on set
    // before, false after.
    for (bool before : {false, true})
        for (bool result : {false, true}) {
            SCOPED_TRACE(std::string("flag ") + (before ? "set" : "clear") + ", check " + (result ? "true" : "false"));
            device.threshold_flag = before;
            host.batch_result = result;
            device.RoundDone();
            EXPECT_EQ(device.threshold_flag, result) << before << result;
        }
}

TEST_F(RecordDeviceTest, RoundsWithinOneSecondShareTheStampAndLaterOnesMoveIt)
{
    StdoutCapture out;
    device.RoundDone();
    const auto first = device.bytes();
    device.RoundDone();
    EXPECT_EQ(device.bytes(), first);
    // 61 seconds turn 7:08:09 into 7:09:10, moving both the minute at byte 221 and the second at
    // byte 222.
    clock.advance(61);
    device.RoundDone();
    EXPECT_EQ(device.bytes()[222], 10);
    EXPECT_EQ(device.bytes()[221], 9);
    EXPECT_EQ(device.last_update, at(2024, 5, 6, 7, 9, 10));
}

TEST_F(RecordDeviceTest, FailingHostCallEndsTheRoundThere)
{
    // The list of calls made includes the failing one. No rule is left when SendSP fails, because
    // the rules are added only after it.
    const struct {
        const char* name;
        CallKind failing;
        std::vector<CallKind> made;
        std::size_t rules_left;
    } cases[] = {
        {"SendSP fails: nothing after it", CallKind::send_sp, {CallKind::send_sp}, 0},
        {"threshold check fails: no history", CallKind::do_batch_check_threshold,
         {CallKind::send_sp, CallKind::reset, CallKind::do_batch_check_threshold}, 1},
        {"history fails: the rules stay", CallKind::save_device_history,
         {CallKind::send_sp, CallKind::reset, CallKind::do_batch_check_threshold, CallKind::save_device_history},
         1},
    };
    device.rules_per_round = 1;
    StdoutCapture out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear();
        // A failed round leaves its rule behind; without this the history case would end with 2
        // rules instead of 1.
        device.rule_values.clear();
        host.throw_on = c.failing;
        EXPECT_THROW(device.RoundDone(), std::runtime_error);
        EXPECT_EQ(host.kinds(), c.made) << standin::to_string(c.failing);
        EXPECT_EQ(device.rule_values.size(), c.rules_left) << "the rules of the round are cleared only at its very end";
        // The first case is the telling one: a new device starts not ready, so the flag must be
        // set before SendSP can throw.
        EXPECT_TRUE(device.data_ready);
    }
}

TEST_F(RecordDeviceTest, InheritedDefaults)
{
    device.data_id = 77;
    device.device_type = "meter";
    device.use_controller_db = true;
    EXPECT_EQ(device.DataId(), 77u);
    // Comparing addresses shows that the getter returns the field itself, not a copy.
    EXPECT_EQ(&device.DeviceType(), &device.device_type);
    EXPECT_TRUE(device.UseControllerDb());
    for (unsigned index : {0u, 1u, 1000u})
        EXPECT_EQ(device.GetChildVDevice(index), nullptr) << "child " << index;
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
    // No round has run on this device, so the read must throw. The catch is written out because
    // the message is checked as well as the type.
    try {
        device.Get_Value(0, "A相电压");
        FAIL() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
    StdoutCapture out;
    EXPECT_EQ(device.on_error(), 0);
    EXPECT_EQ(out.text(), "SPModbus get error\n");
}

} // namespace
