// Heap allocations and bytes of the plug-in per poll round and per value
// request, and the heap and resident memory its devices hold. Counts only, no
// times, so the program means the same on the controller's build run under an
// emulator as on this machine.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/meter_rig.h"
#include "bench/table_rows.h"
#include "support/heap_counter.h"

namespace {

// Rounds averaged per figure; the counts are the same every round.
constexpr int kRounds = 100;
// Rounds and requests before counting starts: one-time set-up of the C
// library (time zone, stream buffers) belongs to the process, not to a round.
constexpr int kWarmUpRounds = 3;
constexpr int kFleetSizes[] = {1, 10, 100, 1000};

struct RoundTallies {
    heap_counter::Tally head;          // RefreshStatus and replies 1 to 6
    heap_counter::Tally last_reply;    // reply 7, which ends in RoundDone
    heap_counter::Tally round_done;    // RoundDone alone
    heap_counter::Tally text_after;    // 801 right after the round
    heap_counter::Tally text_between;  // 801 again
    heap_counter::Tally object;        // 803 again, of a device that has handed out its object
    heap_counter::Tally text_after_object; // 801 after that 803
};

// `meter` never hands out its object's address, `object_meter` does.
void warm_up(bench::MeterRig& rig, bench::Meter& meter, bench::Meter& object_meter)
{
    for (int k = 0; k < kWarmUpRounds; ++k) {
        rig.poll_round(meter);
        rig.read_text(meter);
        rig.read_text(meter);
        rig.poll_round(object_meter);
        rig.read_text(object_meter);
        rig.read_object(object_meter);
        rig.read_text(object_meter);
    }
}

RoundTallies count_rounds(bench::MeterRig& rig, bench::Meter& meter, bench::Meter& object_meter)
{
    RoundTallies t;
    for (int r = 0; r < kRounds; ++r) {
        heap_counter::begin();
        rig.start_round(meter);
        for (int k = 0; k < 6; ++k)
            rig.answer(meter);
        t.head += heap_counter::end();

        heap_counter::begin();
        rig.answer(meter);
        t.last_reply += heap_counter::end();

        // The host interface's RoundDone again, on its own, in the same
        // second: the same work as the one reply 7 just ran.
        heap_counter::begin();
        meter.device->RoundDone();
        t.round_done += heap_counter::end();

        heap_counter::begin();
        rig.read_text(meter);
        t.text_after += heap_counter::end();

        heap_counter::begin();
        rig.read_text(meter);
        t.text_between += heap_counter::end();

        rig.poll_round(object_meter);
        rig.read_object(object_meter);
        heap_counter::begin();
        rig.read_object(object_meter);
        t.object += heap_counter::end();

        heap_counter::begin();
        rig.read_text(object_meter);
        t.text_after_object += heap_counter::end();
    }
    return t;
}

void print_per_round(const std::string& key, const std::string& measure, const heap_counter::Tally& tally)
{
    table_rows::print(key, measure,
                      table_rows::allocations(static_cast<double>(tally.allocations) / kRounds,
                                              static_cast<double>(tally.bytes) / kRounds));
}

void print_round_counts(const RoundTallies& t)
{
    // Reply 7 stores its block and then runs RoundDone; the block's share is
    // what remains once RoundDone's own count is taken away.
    const double chain_allocations = static_cast<double>(t.head.allocations + t.last_reply.allocations) -
                                     static_cast<double>(t.round_done.allocations);
    const double chain_bytes =
        static_cast<double>(t.head.bytes + t.last_reply.bytes) - static_cast<double>(t.round_done.bytes);
    table_rows::print("alloc.chain", "heap per round: chain of seven replies (RefreshStatus, 7 replies; RoundDone excluded)",
                      table_rows::allocations(chain_allocations / kRounds, chain_bytes / kRounds));
    print_per_round("alloc.rounddone", "heap per round: RoundDone (log line, host calls)", t.round_done);
    heap_counter::Tally round = t.head;
    round += t.last_reply;
    print_per_round("alloc.round", "heap per round: whole poll round", round);
    print_per_round("alloc.801.after", "heap per 801 right after a round (values text written from the round)",
                    t.text_after);
    print_per_round("alloc.801.between", "heap per 801 between rounds (kept text)", t.text_between);
    print_per_round("alloc.803", "heap per 803 between rounds", t.object);
    print_per_round("alloc.801.after803", "heap per 801 once an 803 address is out (object serialised)",
                    t.text_after_object);
}

void print_device_heap(bench::MeterRig& rig)
{
    const long before = heap_counter::live_bytes();
    bench::Meter meter = rig.create();
    const long created = heap_counter::live_bytes();
    rig.poll_round(meter);
    const int text_length = rig.read_text(meter);
    const long after = heap_counter::live_bytes();
    table_rows::print("heap.device", "heap held per device after its first snapshot (create, round, 801)",
                      table_rows::bytes(static_cast<double>(after - before)));
    table_rows::print("heap.device.created", "of which the new device object (create)",
                      table_rows::bytes(static_cast<double>(created - before)));
    table_rows::print("heap.device.text", "of which the kept 801 text (its length; the string may reserve more)",
                      table_rows::bytes(static_cast<double>(text_length)));

    // A host that reads the values through the object as well.
    const long before_object = heap_counter::live_bytes();
    bench::Meter object_meter = rig.create();
    rig.poll_round(object_meter);
    rig.read_text(object_meter);
    rig.read_object(object_meter);
    rig.read_text(object_meter);
    table_rows::print("heap.device.object",
                      "heap held per device that has handed out its object (create, round, 801, 803, 801)",
                      table_rows::bytes(static_cast<double>(heap_counter::live_bytes() - before_object)));
}

// Devices are added to one fleet, each brought up in turn, so the figures for
// a larger fleet include the smaller ones and freed memory cannot hide growth.
void print_fleet(bench::MeterRig& rig)
{
    std::vector<bench::Meter> fleet;
    fleet.reserve(kFleetSizes[sizeof kFleetSizes / sizeof kFleetSizes[0] - 1]);
    const long heap_empty = heap_counter::live_bytes();
    const long resident_empty = heap_counter::resident_bytes();
    table_rows::print("fleet.0.rss", "process RSS, no devices", table_rows::bytes(static_cast<double>(resident_empty)));
    for (const int size : kFleetSizes) {
        while (static_cast<int>(fleet.size()) < size)
            fleet.push_back(rig.bring_up());
        const long heap = heap_counter::live_bytes() - heap_empty;
        const long resident = heap_counter::resident_bytes();
        const std::string n = std::to_string(size);
        table_rows::print("fleet." + n + ".heap", "fleet of " + n + ": heap held, per device",
                          table_rows::bytes(static_cast<double>(heap) / size));
        table_rows::print("fleet." + n + ".rss", "fleet of " + n + ": process RSS (growth over no devices)",
                          table_rows::bytes(static_cast<double>(resident)) + ", +" +
                              table_rows::bytes(static_cast<double>(resident - resident_empty)));
    }
    fleet.clear();
    table_rows::print("fleet.left", "heap still held after deleting every device",
                      table_rows::bytes(static_cast<double>(heap_counter::live_bytes() - heap_empty)));
}

} // namespace

// Usage: mirnak_heap_count [ROWS_FILE]   (default: standard output)
int main(int argc, char** argv)
{
    if (argc > 1 && !table_rows::print_to(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    bench::MeterRig rig;
    {
        bench::Meter meter = rig.create();
        bench::Meter object_meter = rig.create();
        warm_up(rig, meter, object_meter);
        print_round_counts(count_rounds(rig, meter, object_meter));
    }
    print_device_heap(rig);
    print_fleet(rig);
    return 0;
}
