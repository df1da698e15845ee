// Engineering values: codes 801 (compact JSON text) and 803 (the object).
//
// Until a device has handed out the object's address, nobody but the device
// can see the object, so it is not built: 801 writes the values text straight
// from the round's image, once per round, and hands out that text until the
// next round. From the first 803 on, the host may read and change the object
// at any time through the address; the object is kept up to date at each new
// round and every 801 is the compact text of the object as it is then.
#include <cstring>
#include <limits>
#include <mutex>

#include "meter/json_text.h"
#include "meter/mirnakpx48.h"
#include "meter/signal_table.h"
#include "meter/signal_values.h"
#include "meter/value_rules.h"
#include "meter/values_text.h"

namespace {

// A round number that no round has: the object takes whatever round is there.
constexpr unsigned long long kNoRound = std::numeric_limits<unsigned long long>::max();

} // namespace

bool MirnakPX48::take_new_round(unsigned long long known, CompletedRound& round)
{
    if (!completed_round_since(known, round) || round.number == 0)
        return false;
    // Moved first: a rebuild that fails half-way is not retried for this round.
    snapshot_round = round.number;
    snapshot_time = round.time;
    return true;
}

void MirnakPX48::refresh_values()
{
    CompletedRound round;
    if (!object_handed_out) {
        if (take_new_round(snapshot_round, round))
            mirnak::write_values_text(reinterpret_cast<const unsigned char*>(&round.image), snapshot_text);
        return;
    }
    if (take_new_round(snapshot_round, round))
        rebuild_snapshot(round.image);
}

void MirnakPX48::rebuild_snapshot(const MirnakPX48_Data_t& image)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&image);
    for (const mirnak::Signal& signal : mirnak::kSignals) {
        if (signal.rule == mirnak::Rule::text)
            snapshot[signal.key] = Json::Value(mirnak::stamp_text(mirnak::image_stamp(bytes)));
        else
            snapshot[signal.key] = Json::Value(mirnak::real_value(signal, bytes));
    }
}

int MirnakPX48::deliver_text(void* out, int outLen, int& outSize)
{
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    refresh_values();
    if (object_handed_out)
        snapshot_text = json_text::compact(snapshot);
    const int length = static_cast<int>(snapshot_text.size());
    outSize = length;
    if (out == nullptr || outLen < length)
        return -1;
    std::memcpy(out, snapshot_text.data(), snapshot_text.size());
    return 0;
}

int MirnakPX48::deliver_object(void* out, int outLen, int& outSize)
{
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    const Json::Value* object = &snapshot;
    outSize = static_cast<int>(sizeof object);
    if (out == nullptr || outLen < static_cast<int>(sizeof object)) {
        refresh_values();
        return -1;
    }
    if (!object_handed_out) {
        // The first address handed out: the object is built now, from the
        // last completed round (none before the first: it stays null).
        CompletedRound round;
        if (take_new_round(kNoRound, round))
            rebuild_snapshot(round.image);
        object_handed_out = true;
    } else {
        refresh_values();
    }
    std::memcpy(out, &object, sizeof object);
    return 0;
}
