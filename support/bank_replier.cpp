/*
 * Answers a device's Modbus reads from a register bank. `BankReplier` keeps only the latest
 * request and gives it out once; `reply_from_bank` turns it into a delivered reply.
 */
#include "support/bank_replier.h"

#include <cstdint>

namespace support {

void reply_from_bank(SPModbus& device, const sim::RegisterBank& bank, int start, int count)
{
    std::uint16_t words[SPModbus::kReplyWords] = {};
    // Clamps to 0 words, not to the maximum: a count of -1 or `kReplyWords` + 1 gives an empty
    // reply.
    const unsigned n =
        count > 0 && static_cast<unsigned>(count) <= SPModbus::kReplyWords ? static_cast<unsigned>(count) : 0;
    bank.read(static_cast<unsigned>(start), n, words);
    standin::deliver_reply(device, words, n);
}

void BankReplier::read_registers(SPModbus&, int start, int count)
{
    start_ = start;
    count_ = count;
    pending_ = true;
}

bool BankReplier::take_pending_read(int& start, int& count)
{
    if (!pending_)
        return false;
    pending_ = false;
    start = start_;
    count = count_;
    return true;
}

} // namespace support
