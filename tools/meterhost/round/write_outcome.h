#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meterhost {

// What became of a write the runner carried out.
enum class WriteResult { confirmed, not_confirmed, no_reply };
struct WriteOutcome {
    WriteResult result = WriteResult::no_reply;
    std::vector<std::uint16_t> echo; // the words the meter echoed (confirmed, not confirmed)
    std::string reason;              // why there was no usable reply
};

// The result as one word or two: "confirmed", "not confirmed", "no reply".
constexpr const char* write_result_text(WriteResult result)
{
    switch (result) {
    case WriteResult::confirmed: return "confirmed";
    case WriteResult::not_confirmed: return "not confirmed";
    case WriteResult::no_reply: break;
    }
    return "no reply";
}

} // namespace meterhost
