// The 801 text that the device keeps between rounds: whatever happened to the
// snapshot since (a rebuild, a change made through the 803 address at once or
// later through a kept address, a refused small buffer), every 801 hands out
// exactly the compact writer's text of the snapshot object as it is at that
// moment.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/writer.h>

#include "tests/support/meter_fixture.h"
#include "tests/support/stdout_capture.h"

namespace {

enum class Step {
    round,        // a new second, then a whole poll round with grown energy counters
    text,         // 801, checked against the compact writer's text of the object
    small_text,   // 801 without a buffer, then into one a byte short: refused
    change_value, // 803, then a member's value changed through the address
    add_member,   // 803, then a member added through the address
    object,       // 803 only
    change_kept,  // a member's value changed through the address of an earlier 803, no new call
};

struct CacheCase {
    const char* name;
    std::vector<Step> steps;
};

const CacheCase kCacheCases[] = {
    {"repeated_between_rounds", {Step::round, Step::text, Step::text, Step::text}},
    {"new_round_after_kept_text", {Step::round, Step::text, Step::round, Step::text, Step::text}},
    {"change_after_kept_text", {Step::round, Step::text, Step::change_value, Step::text, Step::text}},
    {"two_changes_between_texts",
     {Step::round, Step::text, Step::change_value, Step::change_value, Step::text}},
    {"change_then_round", {Step::round, Step::text, Step::change_value, Step::text, Step::round, Step::text}},
    {"added_member_survives_rebuild",
     {Step::round, Step::text, Step::add_member, Step::text, Step::round, Step::text}},
    {"object_without_change", {Step::round, Step::text, Step::object, Step::text, Step::text}},
    {"refused_buffer_then_text", {Step::round, Step::small_text, Step::text, Step::small_text, Step::text}},
    {"refused_buffer_after_change", {Step::round, Step::text, Step::change_value, Step::small_text, Step::text}},
    {"change_before_first_round", {Step::text, Step::add_member, Step::text, Step::round, Step::text}},
    {"change_through_kept_address", {Step::round, Step::object, Step::text, Step::change_kept, Step::text}},
    {"kept_address_changed_after_rounds",
     {Step::round, Step::object, Step::round, Step::text, Step::change_kept, Step::text, Step::round,
      Step::change_kept, Step::text}},
    {"text_before_any_object_then_kept_change",
     {Step::round, Step::text, Step::round, Step::text, Step::object, Step::text, Step::change_kept, Step::text}},
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.name; }

std::string compact_text(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

class SnapshotTextCacheTest : public MeterTest, public ::testing::WithParamInterface<CacheCase> {
protected:
    SnapshotTextCacheTest()
        : bank(sim::RegisterBank::live_installation()), twin(support::built_plugin().create_device())
    {
    }

    // Once the device has handed out its object's address, the text is that
    // object's, read here without a control call (an 803 would be a step of
    // its own). Before, the device builds no object: the text must be the
    // compact text of the object that a twin device, polled alongside and
    // asked for its object, builds from the same rounds.
    std::string expected_text()
    {
        if (object_taken)
            return compact_text(meter().snapshot);
        const Json::Value* object = nullptr;
        int size = -1;
        EXPECT_EQ(twin->DeviceIoControl(803, nullptr, 0, &object, sizeof object, size), 0);
        return object != nullptr ? compact_text(*object) : std::string();
    }

    Json::Value& object_for_change()
    {
        Json::Value* object = const_cast<Json::Value*>(object803());
        EXPECT_EQ(object, &meter().snapshot);
        object_taken = true;
        return *object;
    }

    void run(Step step)
    {
        switch (step) {
        case Step::round:
            clock.advance(1);
            bank.advance_energy(1);
            poll_round(bank);
            twin->RefreshStatus();
            support::answer_reads(support::modbus_device(*twin), host, bank);
            break;
        case Step::text: {
            const std::string text = text801();
            EXPECT_EQ(text, expected_text());
            // After a change the text must differ from the one handed out
            // before it: otherwise the change would not have been seen.
            if (changed_since_text) {
                EXPECT_NE(text, last_text);
            }
            // Members the host added are never removed, not even by a rebuild.
            for (const std::string& key : added_keys) {
                EXPECT_NE(text.find("\"" + key + "\""), std::string::npos) << key;
            }
            last_text = text;
            changed_since_text = false;
            break;
        }
        case Step::small_text: {
            // An empty buffer first: the refused call still brings the
            // snapshot up to date and reports the text's length.
            int length = -1;
            EXPECT_EQ(ioctl(801, nullptr, 0, nullptr, 0, length), -1);
            EXPECT_EQ(length, static_cast<int>(expected_text().size()));
            std::vector<char> buffer(static_cast<std::size_t>(length > 0 ? length : 1), '#');
            int size = -1;
            EXPECT_EQ(ioctl(801, nullptr, 0, buffer.data(), length - 1, size), -1);
            EXPECT_EQ(size, length);
            EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), '#'));
            break;
        }
        case Step::change_value:
            ++edits;
            object_for_change()["A相电压"] = 1000.25 + edits;
            changed_since_text = true;
            break;
        case Step::add_member:
            ++edits;
            added_keys.push_back("host note " + std::to_string(edits));
            object_for_change()[added_keys.back()] = "kept by the host";
            changed_since_text = true;
            break;
        case Step::object:
            kept = const_cast<Json::Value*>(object803());
            object_taken = true;
            break;
        case Step::change_kept:
            ASSERT_NE(kept, nullptr);
            ++edits;
            (*kept)["A相电压"] = 2000.25 + edits;
            changed_since_text = true;
            break;
        }
    }

    sim::RegisterBank bank;
    std::string last_text;
    bool changed_since_text = false;
    int edits = 0;
    std::vector<std::string> added_keys;
    // The address a host keeps from an 803 and uses later.
    Json::Value* kept = nullptr;
    bool object_taken = false;
    std::unique_ptr<SMDSPDevice> twin;
};

TEST_P(SnapshotTextCacheTest, TextIsTheCompactWriterTextOfTheObjectAtEveryRequest)
{
    StdoutCapture quiet;
    const std::vector<Step>& steps = GetParam().steps;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        run(steps[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SnapshotTextCacheTest, ::testing::ValuesIn(kCacheCases),
                         [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

} // namespace

#pragma GCC diagnostic pop
