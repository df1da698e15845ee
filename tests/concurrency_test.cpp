// Host threads against one device: a serial side that runs poll rounds and
// register writes as fast as it can, and readers that ask for the values
// (801, 803), the write outcome (802) and Get_Value at the same time, as the
// host's threading rule allows. Nobody waits for anybody.
//
// Every register of round k holds a value derived from k, and the rounds
// share clock seconds in groups of one, two and three. A text names its
// second; it must be exactly one completed round of that second, whole. A
// text built from a record that a cycle is half-way through filling, from
// one round's words under another round's time, or from an image whose copy
// was torn between two rounds matches none of them. A torn copy under two
// separate locks is no data race, so only these checks can see it. Each 802
// read-back is checked against the write in progress around it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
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

// The serial side runs rounds until there have been this many and the
// readers have taken this many texts, or until one of the bounds on rounds and
// time (a slow emulator reaches the time first). A publish split in two shows
// only to a reader that comes in between the halves, so the test's strength
// lies in many rounds read by many texts.
constexpr int kRoundsWanted = 200000;
constexpr long kTextsWanted = 20000;
constexpr int kMaxRounds = 3000000;
constexpr auto kTimeLimit = std::chrono::seconds(10);
// A bound on every reader's loop besides the time.
constexpr long kReaderIterations = 100000000;
constexpr int kTextReaders = 3;
// Every fifth round is preceded by a cycle that stops after three replies,
// every third by a register write.
constexpr int kCutShortEvery = 5;
constexpr int kCutShortReplies = 3;
constexpr int kWriteEvery = 3;
// The device calls a reading older than this many seconds stale.
constexpr int kStaleAfterSeconds = 60;
// PT and CT of a cycle that never completes: no round has them (see
// register_value), so no text may show them.
constexpr std::uint16_t kNeverCompletedRatio = 9;

// The rounds share seconds in a pattern of six rounds over three seconds: one
// round in the first second, two in the next, three in the third.
constexpr int kPatternRounds = 6;
constexpr int kPatternSeconds = 3;
constexpr int kSecondInPattern[kPatternRounds] = {0, 1, 1, 2, 2, 2};
constexpr int kFirstRoundInPattern[kPatternSeconds] = {0, 1, 3};

int second_of_round(int k)
{
    return kPatternSeconds * (k / kPatternRounds) + kSecondInPattern[k % kPatternRounds];
}
int first_round_of_second(int s)
{
    return kPatternRounds * (s / kPatternSeconds) + kFirstRoundInPattern[s % kPatternSeconds];
}
int rounds_in_second(int s) { return 1 + s % kPatternSeconds; }
bool first_in_its_second(int k) { return first_round_of_second(second_of_round(k)) == k; }

// Register `address` in round k. PT and CT (141, 142) stay small and non-zero.
// The others repeat every 65536 rounds, far more rounds than share a second.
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

void fill_never_completed(sim::RegisterBank& bank)
{
    fill_round(bank, 0);
    bank.set(141, kNeverCompletedRatio);
    bank.set(142, kNeverCompletedRatio);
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

// The first value of `values` that is not round k's, or "" if all are.
std::string first_difference(const Json::Value& values, int k)
{
    for (const mirnak::Signal& signal : mirnak::kSignals) {
        if (signal.rule == mirnak::Rule::text)
            continue;
        const Json::Value& member = values[signal.key];
        if (!member.isDouble() || member.asDouble() != expected_value(signal, k))
            return std::string(signal.key) + " is " + member.toStyledString().substr(0, 24);
    }
    return "";
}

const boost::posix_time::ptime kFirstRoundTime = at(2024, 1, 1, 0, 0, 0);

boost::posix_time::ptime time_of_second(int s) { return kFirstRoundTime + boost::posix_time::seconds(s); }

std::string stamp_text(const boost::posix_time::ptime& t)
{
    const auto date = t.date();
    const auto tod = t.time_of_day();
    return std::to_string(static_cast<int>(date.year())) + "-" + std::to_string(static_cast<int>(date.month())) + "-" +
           std::to_string(static_cast<int>(date.day())) + " " + std::to_string(tod.hours()) + ":" +
           std::to_string(tod.minutes()) + ":" + std::to_string(tod.seconds());
}

// The second that a stamp text names, or -1 if it names none in the form the
// device writes.
int second_of_stamp(const std::string& text)
{
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    char more = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hours, &minutes, &seconds, &more) !=
        6)
        return -1;
    try {
        const boost::posix_time::ptime t(boost::gregorian::date(year, month, day),
                                         boost::posix_time::time_duration(hours, minutes, seconds));
        const long long s = (t - kFirstRoundTime).total_seconds();
        if (s < 0 || s > second_of_round(kMaxRounds + kPatternRounds) || stamp_text(time_of_second(int(s))) != text)
            return -1;
        return static_cast<int>(s);
    } catch (const std::exception&) {
        return -1;
    }
}

// Outcome (802) of write w: its value is w, and the meter echoes even values
// and answers odd ones with the next value.
int write_outcome(int w) { return w % 2 == 0 ? 1 : 3; }

// The serial side of the host: remembers the one read the device asked for and
// counts the rounds. Only the serial-side thread calls it, except the host's
// control handler, which keeps no state.
class SerialSide : public support::BankReplier {
public:
    SerialSide() { standin::install(this); }
    ~SerialSide() override { standin::install(nullptr); }

    void send_sp(SMDVDevice&, int, const unsigned char*, unsigned, bool) override
    {
        completed.fetch_add(1, std::memory_order_release);
    }

    // The round whose poll cycle has begun (its values may be readable from
    // then on) and the number of rounds the device has published (counted
    // inside RoundDone, after the device made the round readable).
    std::atomic<int> begun{0};
    std::atomic<int> completed{0};
    // Where the writes stand: write w is 4w-3 while its command is issued,
    // 4w-2 while it waits for its reply, 4w-1 while the reply is delivered
    // and 4w once it is answered.
    std::atomic<int> write_phase{0};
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
    }

    void SetUp() override { saved_cout = std::cout.rdbuf(&discard); }
    void TearDown() override { std::cout.rdbuf(saved_cout); }

    // One round k: the clock at its second, its own register values.
    void poll_round(int k)
    {
        clock.set(time_of_second(second_of_round(k)));
        fill_round(bank, k);
        host.begun.store(k, std::memory_order_release);
        device->RefreshStatus();
        support::answer_reads(modbus_device, host, bank, static_cast<int>(mirnak::kBlockCount));
    }
    void cut_short_cycle()
    {
        fill_never_completed(bank);
        device->RefreshStatus();
        support::answer_reads(modbus_device, host, bank, kCutShortReplies);
    }
    // Write w of register 40 with value w, answered with the echo or not.
    void write_register(int w)
    {
        const std::uint16_t input[2] = {40, static_cast<std::uint16_t>(w)};
        int size = 0;
        host.write_phase.store(4 * w - 3);
        device->DeviceIoControl(206, input, sizeof input, nullptr, 0, size);
        host.write_phase.store(4 * w - 2);
        const std::uint16_t reply[1] = {static_cast<std::uint16_t>(w % 2 == 0 ? w : w + 1)};
        host.write_phase.store(4 * w - 1);
        standin::deliver_reply(modbus_device, reply, 1);
        host.write_phase.store(4 * w);
    }

    // Checks one 801 text: it must be exactly one round of the second it
    // names, no older than the second of round `completed_before` and not
    // past round `begun_after`. Returns that round, or 0.
    int check_text(const std::string& text, int completed_before, int begun_after)
    {
        Json::Value values;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &values, &errors) || !values.isObject()) {
            findings.add("801 text does not parse: " + errors);
            return 0;
        }
        if (values.size() != mirnak::kSignalCount)
            findings.add("801 has " + std::to_string(values.size()) + " members");
        const int s = second_of_stamp(values["更新时间"].asString());
        if (s < 0) {
            findings.add("801 names no second of a round: " + values["更新时间"].asString());
            return 0;
        }
        std::string mismatches;
        int k = 0;
        for (int candidate = first_round_of_second(s); candidate < first_round_of_second(s) + rounds_in_second(s);
             ++candidate) {
            const std::string difference = first_difference(values, candidate);
            if (difference.empty()) {
                k = candidate;
                break;
            }
            mismatches += " / as round " + std::to_string(candidate) + ": " + difference;
        }
        if (k == 0) {
            findings.add("801 of second " + std::to_string(s) + " is no single round" + mismatches);
            return 0;
        }
        check_age(k, completed_before, begun_after);
        return k;
    }

    // Round k in a text taken after round `completed_before` completed and
    // before round `begun_after` began must lie between the two; the values
    // may lag the newest round within its second.
    void check_age(int k, int completed_before, int begun_after)
    {
        if (k > begun_after)
            findings.add("801 gives round " + std::to_string(k) + " before its cycle began (latest " +
                         std::to_string(begun_after) + ")");
        if (second_of_round(k) < second_of_round(completed_before))
            findings.add("801 gives round " + std::to_string(k) + " after round " + std::to_string(completed_before) +
                         " of a later second completed");
    }

    // Checks one 802 read-back against the write it belongs to, when the
    // write's phase stayed the same around the read.
    void check_write_result(int phase_before, int result, int phase_after)
    {
        if (phase_before != phase_after)
            return;
        const int w = (phase_before + 3) / 4;
        bool allowed = false;
        switch (phase_before % 4) {
        case 1: allowed = result == -1 || (w > 1 && result == write_outcome(w - 1)); break;
        case 2: allowed = result == -1; break;
        case 3: allowed = result == -1 || result == write_outcome(w); break;
        default: allowed = w == 0 ? result == -1 : result == write_outcome(w); break;
        }
        if (!allowed)
            findings.add("802 read back " + std::to_string(result) + " in phase " + std::to_string(phase_before) +
                         " of write " + std::to_string(w));
    }

    bool running() const { return !done.load(std::memory_order_acquire) && Clock::now() < deadline; }

    TestClock clock;
    SerialSide host;
    std::unique_ptr<SMDSPDevice> device;
    SPModbus& modbus_device;
    sim::RegisterBank bank;
    Findings findings;
    std::atomic<bool> done{false};
    std::atomic<long> texts_checked{0};
    std::atomic<long> results_checked{0};
    Clock::time_point deadline = Clock::now() + kTimeLimit;
    support::DiscardBuffer discard;
    std::streambuf* saved_cout = nullptr;
};

TEST_F(ConcurrencyTest, ReadersSeeWholeCompletedRoundsWhilePollingRuns)
{
    poll_round(1);

    auto read_texts = [&] {
        std::vector<char> buffer(16384);
        std::string last_text;
        int last_round = 0;
        for (long i = 0; i < kReaderIterations && running(); ++i) {
            const int before = host.completed.load(std::memory_order_acquire);
            int size = -1;
            const int result = device->DeviceIoControl(801, nullptr, 0, buffer.data(),
                                                       static_cast<int>(buffer.size()), size);
            const int after = host.begun.load(std::memory_order_acquire);
            if (result != 0 || size <= 0 || size > static_cast<int>(buffer.size())) {
                findings.add("801 answered " + std::to_string(result) + " with size " + std::to_string(size));
                continue;
            }
            // A text the same as this thread's last one is that round
            // again: only its age needs checking.
            const std::size_t length = static_cast<std::size_t>(size);
            if (last_text.size() != length || last_text.compare(0, length, buffer.data(), length) != 0) {
                last_text.assign(buffer.data(), length);
                last_round = check_text(last_text, before, after);
            } else if (last_round > 0) {
                check_age(last_round, before, after);
            }
            ++texts_checked;
        }
    };
    // The object's address only: reading the object itself while another
    // thread's 801 rebuilds it is the caller's business, not the device's.
    auto read_objects = [&] {
        const Json::Value* first = nullptr;
        for (long i = 0; i < kReaderIterations && running(); ++i) {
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
        for (long i = 0; i < kReaderIterations && running(); ++i) {
            const int before = host.write_phase.load();
            int result = 0;
            int size = -1;
            device->DeviceIoControl(802, nullptr, 0, &result, sizeof result, size);
            const int after = host.write_phase.load();
            if (size != 4) {
                findings.add("802 read back with size " + std::to_string(size));
                continue;
            }
            check_write_result(before, result, after);
            ++results_checked;
        }
    };
    auto look_up_values = [&] {
        for (long i = 0; i < kReaderIterations && running(); ++i) {
            const int before = host.completed.load(std::memory_order_acquire);
            try {
                device->Get_Value(0, "A相电压");
                findings.add("Get_Value returned a value");
            } catch (const std::out_of_range& e) {
                // The clock runs at most a second ahead of the last completed
                // round, so a reading is stale only when this thread was held
                // up while the rounds ran on past the device's limit. Anything
                // else but "not supported" is a torn time.
                const int after = host.begun.load(std::memory_order_acquire);
                const bool held_up = second_of_round(after + 1) - second_of_round(before) > kStaleAfterSeconds;
                const std::string what = e.what();
                if (what != "不支持变量" && !(what == "数据已超时" && held_up))
                    findings.add("Get_Value: " + what);
            }
        }
    };

    std::vector<std::thread> readers;
    for (int n = 0; n < kTextReaders; ++n)
        readers.emplace_back(read_texts);
    readers.emplace_back(read_objects);
    readers.emplace_back(read_write_results);
    readers.emplace_back(look_up_values);

    // Ends on a round that opens its second, so that the last text has one
    // round to be.
    int rounds = 1;
    int writes = 0;
    for (int k = 2; k <= kMaxRounds + kPatternRounds; ++k) {
        if (k % kCutShortEvery == 0)
            cut_short_cycle();
        if (k % kWriteEvery == 0)
            write_register(++writes);
        poll_round(k);
        rounds = k;
        const bool enough = (k >= kRoundsWanted && texts_checked.load() >= kTextsWanted) || k >= kMaxRounds ||
                            Clock::now() >= deadline;
        if (enough && first_in_its_second(k))
            break;
    }
    done.store(true, std::memory_order_release);
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(findings.count(), 0) << findings.first();
    EXPECT_EQ(host.completed.load(), rounds);
    EXPECT_GT(texts_checked.load(), 0);
    EXPECT_GT(results_checked.load(), 0);
    std::cerr << rounds << " rounds, " << texts_checked.load() << " texts and " << results_checked.load()
              << " write results checked\n";
    // Single-threaded again: the text is that of the last round, and the
    // write outcome that of the last write.
    std::vector<char> buffer(16384);
    int size = -1;
    ASSERT_EQ(device->DeviceIoControl(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), size), 0);
    EXPECT_EQ(check_text(std::string(buffer.data(), static_cast<std::size_t>(size)), rounds, rounds), rounds);
    int result = 0;
    ASSERT_EQ(device->DeviceIoControl(802, nullptr, 0, &result, sizeof result, size), 0);
    EXPECT_EQ(result, write_outcome(writes));
    EXPECT_EQ(findings.count(), 0) << findings.first();
}

} // namespace
