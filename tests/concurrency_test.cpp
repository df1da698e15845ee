// Host threads against one device: a serial side that runs poll rounds and
// register writes, and readers that ask for the values (801, 803), the write
// outcome (802) and Get_Value at the same time, as the host's threading rule
// allows. Every register of round k holds a value derived from k and every
// round has its own time, so a text built from a record that a cycle is
// half-way through filling, or from one round's words under another round's
// time, shows as a mismatch.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "meter/register_map.h"
#include "meter/signal_table.h"
#include "sim/register_bank.h"
#include "standin/host.h"
#include "support/bank_replier.h"
#include "support/built_plugin.h"
#include "support/discard_output.h"
#include "tests/support/test_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 400;
constexpr int kReaderIterations = 100000;
constexpr auto kTimeLimit = std::chrono::seconds(20);
// Every fifth round is preceded by a cycle that stops after three replies.
constexpr int kCutShortEvery = 5;
constexpr int kCutShortReplies = 3;
// Values of a cycle that never completes: no completed round has them.
constexpr int kNeverCompleted = 50000;
constexpr int kWaitSpins = 1000000;

// Register `address` in round k. PT and CT (141, 142) stay small and non-zero.
std::uint16_t register_value(int k, unsigned address)
{
    if (address == 141)
        return static_cast<std::uint16_t>(1 + k % 5);
    if (address == 142)
        return static_cast<std::uint16_t>(1 + k % 7);
    return static_cast<std::uint16_t>(static_cast<unsigned>(k) * 401u + address * 7u);
}

void fill_round(sim::RegisterBank& bank, int k)
{
    for (const mirnak::RegisterBlock& block : mirnak::kRegisterBlocks)
        for (unsigned r = block.first; r < block.first + block.count; ++r)
            bank.set(r, register_value(k, r));
}

// The register whose word lands at record offset `offset`.
unsigned address_at(std::size_t offset)
{
    for (const mirnak::RegisterBlock& block : mirnak::kRegisterBlocks)
        if (offset >= block.offset && offset < block.offset + 2u * block.count)
            return block.first + static_cast<unsigned>((offset - block.offset) / 2);
    throw std::logic_error("offset outside the register blocks");
}

// The engineering value of `signal` in round k, computed from the register
// values the way the meter documents its scaling.
double expected_value(const mirnak::Signal& signal, int k)
{
    const unsigned address = address_at(signal.offset);
    const std::uint32_t pt = register_value(k, 141);
    const std::uint32_t ct = register_value(k, 142);
    const std::uint32_t word = register_value(k, address);
    switch (signal.rule) {
    case mirnak::Rule::ratio: return static_cast<double>(word);
    case mirnak::Rule::energy:
    case mirnak::Rule::power: {
        const std::uint32_t raw = (word << 16) | register_value(k, address + 1);
        const std::int64_t n = static_cast<std::int64_t>(static_cast<std::int32_t>(raw)) * ct * pt;
        return static_cast<double>(n) * (signal.rule == mirnak::Rule::energy ? 0.01 : 0.001);
    }
    case mirnak::Rule::voltage: {
        const double m = static_cast<double>(pt) * 0.1;
        const double d = 1.0 / m;
        return static_cast<double>(word) / d;
    }
    case mirnak::Rule::frequency: return static_cast<double>(static_cast<float>(word) / 100.0f);
    case mirnak::Rule::power_factor: return static_cast<double>(static_cast<float>(word) / 1000.0f);
    case mirnak::Rule::text: break;
    }
    throw std::logic_error("no numeric value");
}

const boost::posix_time::ptime kFirstRoundTime = at(2024, 1, 1, 0, 0, 0);

std::string stamp_text(const boost::posix_time::ptime& t)
{
    const auto date = t.date();
    const auto tod = t.time_of_day();
    return std::to_string(static_cast<int>(date.year())) + "-" + std::to_string(static_cast<int>(date.month())) + "-" +
           std::to_string(static_cast<int>(date.day())) + " " + std::to_string(tod.hours()) + ":" +
           std::to_string(tod.minutes()) + ":" + std::to_string(tod.seconds());
}

// The serial side of the host: remembers the one read the device asked for and
// counts the completed rounds. Only the serial-side thread calls it, except the
// host's control handler, which keeps no state.
class SerialSide : public support::BankReplier {
public:
    SerialSide() { standin::install(this); }
    ~SerialSide() override { standin::install(nullptr); }

    void send_sp(SMDVDevice&, int, const unsigned char*, unsigned, bool) override
    {
        completed.fetch_add(1, std::memory_order_release);
    }

    // Answers up to `max_replies` outstanding reads from `bank`.
    void answer(SPModbus& device, const sim::RegisterBank& bank, int max_replies)
    {
        for (int n = 0; n < max_replies && support::answer_reads(device, *this, bank, 1) == 1; ++n) {
            // Lets the readers in between two replies, as a slow line would.
            std::this_thread::yield();
        }
    }

    // Rounds whose image the device has published (counted inside RoundDone,
    // after the device made the round readable).
    std::atomic<int> completed{0};
};

// The first problem a thread saw, reported after the threads have joined.
class Findings {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_++ == 0)
            first_ = what;
    }
    int count() const { return count_; }
    std::string first() const { return first_; }

private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

class ConcurrencyTest : public ::testing::Test {
protected:
    ConcurrencyTest() : device(support::built_plugin().create_device()), modbus_device(support::modbus_device(*device))
    {
        for (int k = 1; k <= kRounds; ++k)
            round_of_stamp[stamp_text(kFirstRoundTime + boost::posix_time::seconds(k))] = k;
    }

    void SetUp() override { saved_cout = std::cout.rdbuf(&discard); }
    void TearDown() override { std::cout.rdbuf(saved_cout); }

    // One round k: its own clock second, its own register values.
    void poll_round(int k)
    {
        clock.set(kFirstRoundTime + boost::posix_time::seconds(k));
        fill_round(bank, k);
        device->RefreshStatus();
        host.answer(modbus_device, bank, static_cast<int>(mirnak::kBlockCount));
    }
    void cut_short_cycle()
    {
        fill_round(bank, kNeverCompleted);
        device->RefreshStatus();
        host.answer(modbus_device, bank, kCutShortReplies);
    }
    // A single-register write answered with the echo (confirmed) or not.
    void write_register(int k)
    {
        const std::uint16_t input[2] = {40, static_cast<std::uint16_t>(k)};
        int size = 0;
        device->DeviceIoControl(206, input, sizeof input, nullptr, 0, size);
        const std::uint16_t reply[1] = {static_cast<std::uint16_t>(k % 2 == 0 ? k : k + 1)};
        standin::deliver_reply(modbus_device, reply, 1);
    }

    // Checks one 801 text against the round it names; returns that round.
    int check_text(const std::string& text, int completed_before, int completed_after)
    {
        Json::Value values;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &values, &errors) || !values.isObject()) {
            findings.add("801 text does not parse: " + errors);
            return 0;
        }
        const auto it = round_of_stamp.find(values["更新时间"].asString());
        if (it == round_of_stamp.end()) {
            findings.add("801 names no completed round: " + values["更新时间"].asString());
            return 0;
        }
        const int k = it->second;
        if (k < completed_before || k > completed_after)
            findings.add("801 gives round " + std::to_string(k) + " while rounds " + std::to_string(completed_before) +
                         " to " + std::to_string(completed_after) + " were the latest");
        if (values.size() != mirnak::kSignalCount)
            findings.add("801 has " + std::to_string(values.size()) + " members");
        for (const mirnak::Signal& signal : mirnak::kSignals) {
            if (signal.rule == mirnak::Rule::text)
                continue;
            const Json::Value& member = values[signal.key];
            if (!member.isDouble() || member.asDouble() != expected_value(signal, k)) {
                findings.add(std::string("801 of round ") + std::to_string(k) + ": " + signal.key + " is " +
                             member.toStyledString());
                break;
            }
        }
        return k;
    }

    // Lets the readers check at least one text of the round just completed
    // (bounded: at most kWaitSpins yields, and never past the deadline).
    void let_readers_catch_up()
    {
        const long seen = texts_checked.load();
        for (int spin = 0; spin < kWaitSpins && texts_checked.load() == seen && running(); ++spin)
            std::this_thread::yield();
    }

    bool running() const { return !done.load(std::memory_order_acquire) && Clock::now() < deadline; }

    TestClock clock;
    SerialSide host;
    std::unique_ptr<SMDSPDevice> device;
    SPModbus& modbus_device;
    sim::RegisterBank bank;
    std::map<std::string, int> round_of_stamp;
    Findings findings;
    std::atomic<bool> done{false};
    std::atomic<long> texts_checked{0};
    Clock::time_point deadline = Clock::now() + kTimeLimit;
    support::DiscardBuffer discard;
    std::streambuf* saved_cout = nullptr;
};

TEST_F(ConcurrencyTest, ReadersSeeWholeCompletedRoundsWhilePollingRuns)
{
    poll_round(1);

    auto read_texts = [&] {
        std::vector<char> buffer(16384);
        for (int i = 0; i < kReaderIterations && running(); ++i) {
            const int before = host.completed.load(std::memory_order_acquire);
            int size = -1;
            const int result = device->DeviceIoControl(801, nullptr, 0, buffer.data(),
                                                       static_cast<int>(buffer.size()), size);
            const int after = host.completed.load(std::memory_order_acquire);
            if (result != 0 || size <= 0 || size > static_cast<int>(buffer.size())) {
                findings.add("801 answered " + std::to_string(result) + " with size " + std::to_string(size));
                continue;
            }
            check_text(std::string(buffer.data(), static_cast<std::size_t>(size)), before, after);
            ++texts_checked;
        }
    };
    // The object's address only: reading the object itself while another
    // thread's 801 rebuilds it is the caller's business, not the device's.
    auto read_objects = [&] {
        const Json::Value* first = nullptr;
        for (int i = 0; i < kReaderIterations && running(); ++i) {
            const Json::Value* object = nullptr;
            int size = -1;
            if (device->DeviceIoControl(803, nullptr, 0, &object, sizeof object, size) != 0 ||
                size != static_cast<int>(sizeof object))
                findings.add("803 refused a pointer-sized buffer");
            if (first == nullptr)
                first = object;
            if (object != first)
                findings.add("803 moved the object");
        }
    };
    auto read_write_results = [&] {
        for (int i = 0; i < kReaderIterations && running(); ++i) {
            int result = 0;
            int size = -1;
            device->DeviceIoControl(802, nullptr, 0, &result, sizeof result, size);
            if (size != 4 || (result != -1 && result != 1 && result != 3))
                findings.add("802 read back " + std::to_string(result) + " with size " + std::to_string(size));
        }
    };
    auto look_up_values = [&] {
        for (int i = 0; i < kReaderIterations && running(); ++i) {
            try {
                device->Get_Value(0, "A相电压");
                findings.add("Get_Value returned a value");
            } catch (const std::out_of_range& e) {
                // The clock never runs more than a second ahead of the last
                // completed round: anything but "not supported" is a torn time.
                if (std::string(e.what()) != "不支持变量")
                    findings.add(std::string("Get_Value: ") + e.what());
            }
        }
    };

    std::vector<std::thread> readers;
    readers.emplace_back(read_texts);
    readers.emplace_back(read_texts);
    readers.emplace_back(read_objects);
    readers.emplace_back(read_write_results);
    readers.emplace_back(look_up_values);

    int rounds = 1;
    for (int k = 2; k <= kRounds && Clock::now() < deadline; ++k) {
        if (k % kCutShortEvery == 0)
            cut_short_cycle();
        if (k % 3 == 0)
            write_register(k);
        poll_round(k);
        rounds = k;
        let_readers_catch_up();
    }
    done.store(true, std::memory_order_release);
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(findings.count(), 0) << findings.first();
    EXPECT_EQ(host.completed.load(), rounds);
    EXPECT_GT(texts_checked.load(), 0);
    // Single-threaded again: the text is that of the last round.
    std::vector<char> buffer(16384);
    int size = -1;
    ASSERT_EQ(device->DeviceIoControl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), size), 0);
    EXPECT_EQ(check_text(std::string(buffer.data(), static_cast<std::size_t>(size)), rounds, rounds), rounds);
    EXPECT_EQ(findings.count(), 0) << findings.first();
}

} // namespace
