// Engineering values: codes 801 (compact JSON text) and 803 (the object).
#include <cstring>
#include <mutex>

#include "meter/json_text.h"
#include "device/le_bytes.h"
#include "meter/mirnakpx48.h"
#include "meter/signal_table.h"
#include "meter/value_rules.h"

namespace {

Json::Value signal_value(const mirnak::Signal& signal, const unsigned char* image)
{
    using mirnak::Rule;
    const unsigned char* raw = image + signal.offset;
    const std::uint16_t pt = le::load16(image + mirnak::kPtOffset);
    const std::uint16_t ct = le::load16(image + mirnak::kCtOffset);
    switch (signal.rule) {
    case Rule::ratio: return Json::Value(mirnak::ratio_value(le::load16(raw)));
    case Rule::energy: return Json::Value(mirnak::scaled_product(le::load_word_pair(raw), ct, pt, 0.01));
    case Rule::power: return Json::Value(mirnak::scaled_product(le::load_word_pair(raw), ct, pt, 0.001));
    case Rule::voltage: return Json::Value(mirnak::voltage_value(le::load16(raw), pt));
    case Rule::frequency: return Json::Value(mirnak::single_quotient(le::load16(raw), 100.0f));
    case Rule::power_factor: return Json::Value(mirnak::single_quotient(le::load16(raw), 1000.0f));
    case Rule::text: {
        ttime stamp;
        std::memcpy(&stamp, raw, sizeof stamp);
        return Json::Value(mirnak::stamp_text(stamp));
    }
    }
    return Json::Value();
}

} // namespace

void MirnakPX48::refresh_snapshot()
{
    MirnakPX48_Data_t image;
    boost::posix_time::ptime round_time;
    if (!completed_round_since(snapshot_time, image, round_time))
        return;
    // Moved first: a rebuild that fails half-way is not retried for this round.
    snapshot_time = round_time;
    snapshot_text_current = false;
    rebuild_snapshot(image);
}

void MirnakPX48::rebuild_snapshot(const MirnakPX48_Data_t& image)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&image);
    for (const mirnak::Signal& signal : mirnak::kSignals)
        snapshot[signal.key] = signal_value(signal, bytes);
}

int MirnakPX48::deliver_text(void* out, int outLen, int& outSize)
{
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    refresh_snapshot();
    if (!snapshot_text_current) {
        snapshot_text = json_text::compact(snapshot);
        snapshot_text_current = true;
    }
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
    refresh_snapshot();
    const Json::Value* object = &snapshot;
    outSize = static_cast<int>(sizeof object);
    if (out == nullptr || outLen < static_cast<int>(sizeof object))
        return -1;
    std::memcpy(out, &object, sizeof object);
    // The caller may change the object through the address: the kept text is
    // no longer known to match it.
    snapshot_text_current = false;
    return 0;
}
