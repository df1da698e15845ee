/*
 * Reads a signal's raw bytes from a record image and hands them to the arithmetic of its rule; the
 * time stamp has its own reader because it is no number.
 */
#include "meter/signal_values.h"

#include <cstring>

#include "device/le_bytes.h"
#include "meter/value_rules.h"

namespace mirnak {

double real_value(const Signal& signal, const unsigned char* image)
{
    const unsigned char* raw = image + signal.offset;
    // Taken from the same image as the raw value, so a value never mixes the ratios of two rounds.
    const std::uint16_t pt = le::load16(image + kPtOffset);
    const std::uint16_t ct = le::load16(image + kCtOffset);
    switch (signal.rule) {
    case Rule::ratio: return ratio_value(le::load16(raw));
    case Rule::energy: return scaled_product(le::load_word_pair(raw), ct, pt, 0.01);
    case Rule::power: return scaled_product(le::load_word_pair(raw), ct, pt, 0.001);
    case Rule::voltage: return voltage_value(le::load16(raw), pt);
    case Rule::frequency: return single_quotient(le::load16(raw), 100.0f);
    case Rule::power_factor: return single_quotient(le::load16(raw), 1000.0f);
    // Callers test for text first and use image_stamp; the 0.0 is only a filler.
    case Rule::text: break;
    }
    return 0.0;
}

ttime image_stamp(const unsigned char* image)
{
    ttime stamp;
    // Copied bytewise, since the image pointer promises no alignment for ttime.
    std::memcpy(&stamp, image + offsetof(MirnakPX48_Data_t, timestamp), sizeof stamp);
    return stamp;
}

} // namespace mirnak
