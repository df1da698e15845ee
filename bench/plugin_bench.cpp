// Times of the plug-in's poll round and value requests, driven through the
// stand-in host like the host drives a loaded plug-in. Every figure also
// carries the heap allocations made inside its measured loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/meter_rig.h"
#include "bench/table_rows.h"
#include "bench/wire_time.h"
#include "support/heap_counter.h"

namespace {

// Each figure is the median of a few repetitions: one run on a shared
// machine can be thrown by a neighbour.
void repeated(benchmark::internal::Benchmark* benchmark)
{
    // Each of the five repetitions runs for at least 0.2 s. Only the aggregates reach the
    // reporter, and RowReporter keeps the median among them.
    benchmark->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
}

// Allocations of the measured loop, per iteration, as counters.
void report_heap(benchmark::State& state, const heap_counter::Tally& tally)
{
    // The tally covers the whole loop, so it is divided by the iterations: 300 allocations in 100
    // iterations are stored as 3. Call this after the loop, when the iteration count is final.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(tally.allocations) / iterations;
    state.counters["alloc_bytes"] = static_cast<double>(tally.bytes) / iterations;
}

void BM_PollRound(benchmark::State& state)
{
    // The rig is declared before the meter so that the meter is destroyed first, while the rig is
    // still the process's host. The other benchmarks keep the same order.
    bench::MeterRig rig;
    bench::Meter meter = rig.bring_up();
    // Counting starts after bring_up, which keeps the device's creation and its first snapshot out
    // of the figure.
    heap_counter::begin();
    for (auto _ : state)
        rig.poll_round(meter);
    report_heap(state, heap_counter::end());
}
BENCHMARK(BM_PollRound)->Apply(repeated);

void BM_RoundDone(benchmark::State& state)
{
    bench::MeterRig rig;
    bench::Meter meter = rig.bring_up();
    // No round is started in this loop, so the clock stands still and every RoundDone runs in the
    // same second.
    heap_counter::begin();
    for (auto _ : state)
        meter.device->RoundDone();
    report_heap(state, heap_counter::end());
}
BENCHMARK(BM_RoundDone)->Apply(repeated);

// Only the 801 is timed; the round before it is not.
void BM_Text801AfterRound(benchmark::State& state)
{
    bench::MeterRig rig;
    bench::Meter meter = rig.bring_up();
    heap_counter::Tally tally;
    for (auto _ : state) {
        rig.poll_round(meter);
        // The tally opens before the first clock reading and closes after the second, so the
        // counter's own work stays out of the measured time. Both leave out the round above, which
        // is only there to make the next 801 follow a new round.
        heap_counter::begin();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.read_text(meter));
        const auto stop = std::chrono::steady_clock::now();
        tally += heap_counter::end();
        // With UseManualTime the library takes this value as the iteration's time in place of its
        // own measurement.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    report_heap(state, tally);
}
BENCHMARK(BM_Text801AfterRound)->UseManualTime()->Apply(repeated);

void BM_Text801BetweenRounds(benchmark::State& state)
{
    bench::MeterRig rig;
    bench::Meter meter = rig.bring_up();
    // bring_up has already read the text once and the loop starts no round, so no iteration is the
    // first 801 after a round.
    heap_counter::begin();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.read_text(meter));
    report_heap(state, heap_counter::end());
}
BENCHMARK(BM_Text801BetweenRounds)->Apply(repeated);

void BM_Object803(benchmark::State& state)
{
    bench::MeterRig rig;
    bench::Meter meter = rig.bring_up();
    // bring_up asks only for the 801, so the device's first 803 falls inside the counted loop and
    // its cost is spread over the iterations.
    heap_counter::begin();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.read_object(meter));
    report_heap(state, heap_counter::end());
}
BENCHMARK(BM_Object803)->Apply(repeated);

// One round of every device of a fleet in turn; the time per device-round
// should not depend on the fleet's size.
void BM_FleetRound(benchmark::State& state)
{
    bench::MeterRig rig;
    std::vector<bench::Meter> fleet;
    // Every poll_round moves the one shared clock by a second, so in a fleet of 10 a device sees
    // its own rounds ten seconds apart.
    for (long k = 0; k < state.range(0); ++k)
        fleet.push_back(rig.bring_up());
    heap_counter::begin();
    for (auto _ : state)
        for (bench::Meter& meter : fleet)
            rig.poll_round(meter);
    report_heap(state, heap_counter::end());
    // One iteration is a round of the whole fleet; print_fleet divides by this counter to get the
    // figure for one device.
    state.counters["devices"] = static_cast<double>(fleet.size());
}
// The sizes are repeated as strings in RowReporter::print_fleet, and a size missing there gets no
// row.
BENCHMARK(BM_FleetRound)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Apply(repeated);

// Keeps the runs and prints them as table rows when all are done.
class RowReporter : public benchmark::BenchmarkReporter {
public:
    // Returning false here would keep the benchmarks from running.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Other aggregates, such as the mean, and failed runs are dropped, so a benchmark without
        // a usable median is simply absent from runs_.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred)
                runs_[key(run)] = run;
    }
    void Finalize() override;

private:
    // The function and its argument: the name's other parts (repetitions,
    // minimum time, manual time) are the same for every run.
    static std::string key(const Run& run)
    {
        // Arg(100) gives "BM_FleetRound/100", while a benchmark without arguments is stored under
        // its bare function name, "BM_PollRound". The print methods look runs up by these exact
        // strings.
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
    const Run* find(const std::string& name) const
    {
        // Null when the benchmark was filtered out on the command line or failed; callers have to
        // check. The pointer refers into runs_.
        const auto it = runs_.find(name);
        return it != runs_.end() ? &it->second : nullptr;
    }
    // The multiplier is the number of units in a second, so 2.5 in milliseconds becomes 2.5 * 1e9
    // / 1e3 = 2.5e6 ns.
    static double nanoseconds(const Run& run, double time) { return time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit); }
    static double counter(const Run& run, const char* name)
    {
        const auto it = run.counters.find(name);
        return it != run.counters.end() ? it->second.value : 0.0;
    }
    // Wall time per iteration, with the iteration's allocations.
    void print_time(const std::string& key, const std::string& measure, const std::string& name) const;
    void print_fleet() const;
    void print_wire() const;

    std::map<std::string, Run> runs_;
};

void RowReporter::print_time(const std::string& key, const std::string& measure, const std::string& name) const
{
    const Run* run = find(name);
    // A benchmark that did not run leaves its row out instead of showing a zero.
    if (run == nullptr)
        return;
    table_rows::print(key, measure,
                      table_rows::duration(nanoseconds(*run, run->GetAdjustedRealTime())) + " (" +
                          table_rows::allocations(counter(*run, "allocs"), counter(*run, "alloc_bytes")) + ")");
}

void RowReporter::print_fleet() const
{
    for (const char* size : {"1", "10", "100", "1000"}) {
        const Run* run = find(std::string("BM_FleetRound/") + size);
        if (run == nullptr)
            continue;
        // Time and allocations are both per iteration, which means per fleet: 25 ms for 1000
        // devices is printed as 25 µs.
        const double devices = counter(*run, "devices");
        table_rows::print(std::string("time.fleet.") + size,
                          std::string("fleet of ") + size + " polled in turn: time per device-round",
                          table_rows::duration(nanoseconds(*run, run->GetAdjustedRealTime()) / devices) + " (" +
                              table_rows::allocations(counter(*run, "allocs") / devices,
                                                      counter(*run, "alloc_bytes") / devices) +
                              ")");
    }
}

void RowReporter::print_wire() const
{
    const Run* round = find("BM_PollRound");
    // CPU time, unlike the wall time of the other rows. Without a BM_PollRound result it is 0, and
    // the share rows then show 0.00000 %.
    const double cpu_seconds = round != nullptr ? nanoseconds(*round, round->GetAdjustedCPUTime()) / 1e9 : 0.0;
    const struct {
        const char* name;
        unsigned bits;
    } framings[] = {{"8N1", wire_time::kBits8N1}, {"8E1", wire_time::kBits8E1}};
    const std::string frames = std::to_string(wire_time::bytes_per_round()) + " bytes in " +
                               std::to_string(wire_time::frames_per_round()) + " frames + 3.5-character silences";
    for (const auto& framing : framings) {
        // A round has 303 bytes and 14 frames, so 303 + 14 * 3.5 = 352 characters: 3520 bits or
        // 367 ms at 8N1, 3872 bits or 403 ms at 8E1.
        const double line = wire_time::round_seconds(framing.bits);
        table_rows::print(std::string("wire.") + framing.name,
                          std::string("line time of one round at 9600 baud ") + framing.name + " (" + frames + ")",
                          table_rows::duration(line * 1e9));
        // Five decimals because the share is tiny: 10 µs of CPU against 367 ms of line is 0.00273
        // %.
        char share[64];
        std::snprintf(share, sizeof share, "%.5f %%", 100.0 * cpu_seconds / line);
        table_rows::print(std::string("wire.share.") + framing.name,
                          std::string("plug-in CPU per round added to the line time, ") + framing.name, share);
    }
}

void RowReporter::Finalize()
{
    print_time("time.round", "one poll round (RefreshStatus, 7 replies, RoundDone), no transport", "BM_PollRound");
    print_time("time.rounddone", "RoundDone alone (log line, host calls)", "BM_RoundDone");
    print_time("time.801.after", "801 right after a round (values text written from the round)",
               "BM_Text801AfterRound");
    print_time("time.801.between", "801 between rounds (kept text)", "BM_Text801BetweenRounds");
    const Run* after = find("BM_Text801AfterRound");
    const Run* between = find("BM_Text801BetweenRounds");
    // The two times can be divided directly because neither benchmark sets a time unit, so both
    // use the same one.
    if (after != nullptr && between != nullptr) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.0f x", after->GetAdjustedRealTime() / between->GetAdjustedRealTime());
        table_rows::print("time.801.ratio", "801 right after a round / 801 between rounds", ratio);
    }
    print_time("time.803", "803 between rounds", "BM_Object803");
    print_fleet();
    print_wire();
}

} // namespace

int main(int argc, char** argv)
{
    // Removes the library's own flags from argv; whatever is left over is reported as an error and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RowReporter rows;
    // Passing the reporter replaces the library's console table, and Finalize prints the rows
    // before this call returns.
    benchmark::RunSpecifiedBenchmarks(&rows);
    benchmark::Shutdown();
    return 0;
}
