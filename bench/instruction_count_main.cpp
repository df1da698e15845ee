// Instructions per poll round and per value request, counted by valgrind's
// callgrind: unlike times, the counts do not move with the load of a shared
// machine. Run under
//
//   valgrind --tool=callgrind --collect-atstart=no mirnak_instructions MEASURE
//
// the program collects only around the measured operation, `kRepeats` times,
// so the total of the callgrind output divided by `kRepeats` is the figure.
// Outside callgrind the client requests do nothing and the program just runs.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

#include "bench/meter_rig.h"

namespace {

// Operations counted per run; the figure is their mean.
constexpr int kRepeats = 50;
// Rounds and requests before counting starts (one-time set-up of the C
// library and of the plug-in belong to the process, not to a round).
constexpr int kWarmUpRounds = 3;

// One measured operation, and what runs before it uncounted.
struct Measure {
    const char* name;
    void (*prepare)(bench::MeterRig&, bench::Meter&);
    void (*counted)(bench::MeterRig&, bench::Meter&);
};

void nothing(bench::MeterRig&, bench::Meter&) {}
void round(bench::MeterRig& rig, bench::Meter& meter) { rig.poll_round(meter); }
void text(bench::MeterRig& rig, bench::Meter& meter) { rig.read_text(meter); }
void object(bench::MeterRig& rig, bench::Meter& meter) { rig.read_object(meter); }
void round_then_object(bench::MeterRig& rig, bench::Meter& meter)
{
    rig.poll_round(meter);
    rig.read_object(meter);
}
void round_and_text(bench::MeterRig& rig, bench::Meter& meter)
{
    rig.poll_round(meter);
    rig.read_text(meter);
}

const Measure kMeasures[] = {
    {"round", nothing, round},
    {"801.after", round, text},
    {"801.between", nothing, text},
    {"803.between", nothing, object},
    {"round+801", nothing, round_and_text},
    // A host that has taken the object's address: 801 right after a round.
    {"801.after803", round_then_object, text},
};

} // namespace

// Usage: mirnak_instructions MEASURE   (prints the number of operations counted)
int main(int argc, char** argv)
{
    const Measure* measure = nullptr;
    for (const Measure& m : kMeasures)
        if (argc == 2 && std::strcmp(argv[1], m.name) == 0)
            measure = &m;
    if (measure == nullptr) {
        std::fprintf(stderr, "usage: %s MEASURE, one of:", argv[0]);
        for (const Measure& m : kMeasures)
            std::fprintf(stderr, " %s", m.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    bench::MeterRig rig;
    bench::Meter meter = rig.create();
    // The measures of a host that takes the object warm up with 803 (the
    // first one builds the object); the others never see one.
    const bool with_object = measure->prepare == round_then_object || measure->counted == object;
    for (int k = 0; k < kWarmUpRounds; ++k) {
        rig.poll_round(meter);
        if (with_object)
            rig.read_object(meter);
        rig.read_text(meter);
        rig.read_text(meter);
    }
    for (int k = 0; k < kRepeats; ++k) {
        measure->prepare(rig, meter);
        CALLGRIND_TOGGLE_COLLECT;
        measure->counted(rig, meter);
        CALLGRIND_TOGGLE_COLLECT;
    }
    std::printf("%d\n", kRepeats);
    return 0;
}
